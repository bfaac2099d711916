// Methods of SharePermission that are not built yet: each answers the default error 3300.
#include "permission/permission_handler.h"

void SharePermission::ListSharePermission() { response_->SetError(3300, Json::Value()); }

void SharePermission::ListSharePermissionByUsr() { response_->SetError(3300, Json::Value()); }

void SharePermission::ListSharePermissionByGrp() { response_->SetError(3300, Json::Value()); }

void SharePermission::SetSharePermission() { response_->SetError(3300, Json::Value()); }

void SharePermission::SetSharePermissioniByUsrGrp() { response_->SetError(3300, Json::Value()); }
