// Methods of ShareKeyManagerHandler that are not built yet: each answers the default error 3300.
#include "keymanager/keymanager_handler.h"

// These handlers stand in for the key-manager methods by setting error 3300 on the response
// directly. They read no parameters, open no store and do not go through Answer, so a call changes
// nothing but the response, whatever the request holds. Each body is a full definition of its
// method, and a program can link just one definition, so a stub has to leave the build when a
// working body for the same method joins it.
void ShareKeyManagerHandler::KeyManagerExplore() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyManagerInit() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyManagerInitByPath() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyManagerVerify() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyManagerChangePassphrase() {
  response_->SetError(3300, Json::Value());
}

void ShareKeyManagerHandler::KeyManagerChangeLocation() {
  response_->SetError(3300, Json::Value());
}

// Json::Value() is a JSON null, so the error goes out with its code and no detail.
void ShareKeyManagerHandler::ConfigGet() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::ConfigSet() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyList() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyAdd() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyAddByFile() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeySet() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyDelete() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyMount() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyExport() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::MachineKeyGet() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::KeyManagerClone() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::AutoKeyList() { response_->SetError(3300, Json::Value()); }

void ShareKeyManagerHandler::AutoKeyMigrate() { response_->SetError(3300, Json::Value()); }
