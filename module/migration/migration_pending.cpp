// Methods of ShareMigrationHandler that are not built yet: each answers the default error 3300.
#include "migration/migration_handler.h"

void ShareMigrationHandler::CheckShareACL() { response_->SetError(3300, Json::Value()); }

void ShareMigrationHandler::MigrateStart() { response_->SetError(3300, Json::Value()); }

void ShareMigrationHandler::MigrateStatus() { response_->SetError(3300, Json::Value()); }

void ShareMigrationHandler::MigrateStop() { response_->SetError(3300, Json::Value()); }

void ShareMigrationHandler::MigrateList() { response_->SetError(3300, Json::Value()); }
