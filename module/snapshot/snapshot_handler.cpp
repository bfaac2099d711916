// ShareSnapshotHandler: its construction; the methods live in the folder's other files.
#include "snapshot/snapshot_handler.h"

ShareSnapshotHandler::ShareSnapshotHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : HandlerFrame(request, response) {}
