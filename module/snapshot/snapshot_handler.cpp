/*
 * Hands the request and response to the base class unchanged.
 */
#include "snapshot/snapshot_handler.h"

ShareSnapshotHandler::ShareSnapshotHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : HandlerFrame(request, response) {}
