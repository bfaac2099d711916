/*
 * Hands the request and response to HandlerFrame and keeps no state.
 */
#include "permission/permission_handler.h"

SharePermission::SharePermission(TANE::APIRequest* request, TANE::APIResponse* response)
    : HandlerFrame(request, response) {}

SharePermission::~SharePermission() {}
