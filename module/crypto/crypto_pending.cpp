// Methods of ShareCryptoHandler that are not built yet: each answers the default error 3300.
#include "crypto/crypto_handler.h"

void ShareCryptoHandler::UnmountShare() { response_->SetError(3300, Json::Value()); }

void ShareCryptoHandler::PreActionUnmountShare() { response_->SetError(3300, Json::Value()); }

void ShareCryptoHandler::MountShareByPassword() { response_->SetError(3300, Json::Value()); }

void ShareCryptoHandler::MountShareByFile() { response_->SetError(3300, Json::Value()); }

void ShareCryptoHandler::ExportEncKEy() { response_->SetError(3300, Json::Value()); }

void ShareCryptoHandler::VerifyEncKey() { response_->SetError(3300, Json::Value()); }
