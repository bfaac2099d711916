#include "permission/permission_handler.h"

SharePermission::SharePermission(TANE::APIRequest* request, TANE::APIResponse* response)
    : ServerFormHandler("/tmp/sharelock"), request_(request), response_(response) {}

SharePermission::~SharePermission() {}

void SharePermission::HandleLoadAction() {}

void SharePermission::HandleApplyAction() {}
