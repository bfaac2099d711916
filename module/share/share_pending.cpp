// Methods of ShareHandler that are not built yet: each answers the default error 3300.
#include "share/share_handler.h"

void ShareHandler::RestoreShare() { response_->SetError(3300, Json::Value()); }

void ShareHandler::CloneShare() { response_->SetError(3300, Json::Value()); }
