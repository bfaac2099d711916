// Methods of ShareSnapshotHandler that are not built yet: each answers the default error 3300.
#include "snapshot/snapshot_handler.h"

void ShareSnapshotHandler::SnapshotCreate() { response_->SetError(3300, Json::Value()); }

void ShareSnapshotHandler::SnapshotList() { response_->SetError(3300, Json::Value()); }

void ShareSnapshotHandler::SnapshotDelete() { response_->SetError(3300, Json::Value()); }

void ShareSnapshotHandler::SnapshotEdit() { response_->SetError(3300, Json::Value()); }

void ShareSnapshotHandler::ScheduleSnapshotSet() { response_->SetError(3300, Json::Value()); }

void ShareSnapshotHandler::ScheduleSnapshotGet() { response_->SetError(3300, Json::Value()); }

void ShareSnapshotHandler::CheckRestoreShareConfig() { response_->SetError(3300, Json::Value()); }

void ShareSnapshotHandler::SnapshotShareConfSet() { response_->SetError(3300, Json::Value()); }

void ShareSnapshotHandler::SnapshotShareConfGet() { response_->SetError(3300, Json::Value()); }
