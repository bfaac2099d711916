#include "snapshot/snapshot_handler.h"

ShareSnapshotHandler::ShareSnapshotHandler(TANE::APIRequest* request, TANE::APIResponse* response)
    : ServerFormHandler("/tmp/sharelock"), request_(request), response_(response) {}

ShareSnapshotHandler::~ShareSnapshotHandler() {}

void ShareSnapshotHandler::HandleLoadAction() {}

void ShareSnapshotHandler::HandleApplyAction() {}
