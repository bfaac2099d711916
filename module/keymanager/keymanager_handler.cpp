#include "keymanager/keymanager_handler.h"

ShareKeyManagerHandler::ShareKeyManagerHandler(TANE::APIRequest* request,
                                               TANE::APIResponse* response)
    : ServerFormHandler("/tmp/sharelock"), request_(request), response_(response) {}

ShareKeyManagerHandler::~ShareKeyManagerHandler() {}

void ShareKeyManagerHandler::HandleLoadAction() {}

void ShareKeyManagerHandler::HandleApplyAction() {}
