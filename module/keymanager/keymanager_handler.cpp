/*
 * Hands the request and response to HandlerFrame; this class adds no fields.
 */
#include "keymanager/keymanager_handler.h"

ShareKeyManagerHandler::ShareKeyManagerHandler(TANE::APIRequest* request,
                                               TANE::APIResponse* response)
    : HandlerFrame(request, response) {}

ShareKeyManagerHandler::~ShareKeyManagerHandler() {}
