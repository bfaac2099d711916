// SharePermission: its construction; the methods live in the folder's other files.
#include "permission/permission_handler.h"

SharePermission::SharePermission(TANE::APIRequest* request, TANE::APIResponse* response)
    : HandlerFrame(request, response) {}

SharePermission::~SharePermission() {}
