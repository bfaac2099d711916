// Methods of ShareHandler that are not built yet: each answers the default error 3300.
#include "share/share_handler.h"

void ShareHandler::UpdateShare() { response_->SetError(3300, Json::Value()); }

void ShareHandler::PreActionUpdateShare() { response_->SetError(3300, Json::Value()); }

void ShareHandler::MoveShareStatus() { response_->SetError(3300, Json::Value()); }

void ShareHandler::MoveShareStop() { response_->SetError(3300, Json::Value()); }
