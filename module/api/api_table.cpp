// The method table that the host reads through GetAPITable: 56 rows, then the all-zero row;
// and the facts it reads through GetAPIModuleFacts.
#include "api/api_table.h"

#include "api/entries.h"

extern "C" {

// Routes a request to its code: each row pairs an API name, a number and a method name with the
// entry function that serves them. The number is part of the key, so Store "init" leads to
// KeyManagerInit under 1 and to KeyManagerInitByPath under 2, while Snapshot "list" leads to
// SnapshotList under both. The host gets the array from GetAPITable without a length, so the
// all-zero row marks its end and a new row has to go above it. The entry functions are reached by
// the addresses stored here, not by their symbol names.
const TANE::APITableRow gTable[] = {
    {"TANE.Core.Share", 1, "create", Create},
    {"TANE.Core.Share", 1, "set", Update},
    {"TANE.Core.Share", 1, "validate_set", ValidateUpdate},
    {"TANE.Core.Share", 1, "list", List},
    {"TANE.Core.Share", 1, "get", Get},
    {"TANE.Core.Share", 1, "delete", Delete},
    {"TANE.Core.Share", 1, "validate_delete", ValidateDelete},
    {"TANE.Core.Share", 1, "move_status", ShareMoveStatus},
    {"TANE.Core.Share", 1, "stop_move", ShareMoveStop},
    {"TANE.Core.Share", 1, "restore", Restore},
    {"TANE.Core.Share", 1, "clone", Clone},
    {"TANE.Core.Share.Crypto", 1, "encrypt", Encrypt},
    {"TANE.Core.Share.Crypto", 1, "validate_encrypt", ValidateEecrypt},
    {"TANE.Core.Share.Crypto", 1, "decrypt", Decrypt},
    {"TANE.Core.Share.CryptoFile", 1, "decrypt", DecryptByFile},
    {"TANE.Core.Share.Crypto.Key", 1, "export", ExportKey},
    {"TANE.Core.Share.Crypto.Key", 1, "verify", VerifyKey},
    {"TANE.Core.Share.Permission", 1, "list", ListPermission},
    {"TANE.Core.Share.Permission", 1, "list_by_user", ListPermissionByUser},
    {"TANE.Core.Share.Permission", 1, "list_by_group", ListPermissionByGrp},
    {"TANE.Core.Share.Permission", 1, "set", PermissionSet},
    {"TANE.Core.Share.Permission", 1, "set_by_user_group", PermissionSetByUsrGrp},
    {"TANE.Core.Share.Migration", 1, "check", Check},
    {"TANE.Core.Share.Migration", 1, "start", MigrateStart},
    {"TANE.Core.Share.Migration", 1, "status", MigrateStatus},
    {"TANE.Core.Share.Migration", 1, "stop", MigrateStop},
    {"TANE.Core.Share.Migration.Task", 1, "list", MigrateList},
    {"TANE.Core.Share.Snapshot", 1, "create", SnapshotCreate},
    {"TANE.Core.Share.Snapshot", 1, "list", SnapshotList},
    {"TANE.Core.Share.Snapshot", 2, "list", SnapshotList},
    {"TANE.Core.Share.Snapshot", 1, "delete", SnapshotDelete},
    {"TANE.Core.Share.Snapshot", 1, "set", SnapshotEdit},
    {"TANE.Core.Share.Snapshot", 1, "set_schedule", SnapshotScheduleSet},
    {"TANE.Core.Share.Snapshot", 1, "get_schedule", SnapshotScheduleGet},
    {"TANE.Core.Share.Snapshot", 1, "check_shareconf", CheckRestoreShareConfig},
    {"TANE.Core.Share.Snapshot", 1, "set_share_conf", SnapshotShareConfSet},
    {"TANE.Core.Share.Snapshot", 1, "get_share_conf", SnapshotShareConfGet},
    {"TANE.Core.Share.KeyManager.Store", 1, "explore", KeyManagerExplore},
    {"TANE.Core.Share.KeyManager.Store", 1, "init", KeyManagerInit},
    {"TANE.Core.Share.KeyManager.Store", 2, "init", KeyManagerInitByPath},
    {"TANE.Core.Share.KeyManager.Store", 1, "verify", KeyManagerVerify},
    {"TANE.Core.Share.KeyManager.Store", 1, "change_passphrase", KeyManagerChangePassphrase},
    {"TANE.Core.Share.KeyManager.Store", 1, "change_location", KeyManagerChangeLocation},
    {"TANE.Core.Share.KeyManager.Store", 1, "get", KeyManagerGet},
    {"TANE.Core.Share.KeyManager.Store", 1, "set", KeyManagerSet},
    {"TANE.Core.Share.KeyManager.Key", 1, "list", KeyList},
    {"TANE.Core.Share.KeyManager.Key", 1, "add", KeyAdd},
    {"TANE.Core.Share.KeyManager.Key", 1, "add_by_file", KeyAddByFile},
    {"TANE.Core.Share.KeyManager.Key", 1, "set", KeySet},
    {"TANE.Core.Share.KeyManager.Key", 1, "delete", KeyDelete},
    {"TANE.Core.Share.KeyManager.Key", 1, "mount", KeyMount},
    {"TANE.Core.Share.KeyManager.Key", 1, "export", KeyExport},
    {"TANE.Core.Share.KeyManager.MachineKey", 1, "get", MachineKeyGet},
    {"TANE.Core.Share.KeyManager.Store", 1, "clone", KeyManagerClone},
    {"TANE.Core.Share.KeyManager.AutoKey", 1, "list", AutoKeyList},
    {"TANE.Core.Share.KeyManager.AutoKey", 1, "migrate", AutoKeyMigrate},
    {nullptr, 0, nullptr, nullptr},
};

void* GetAPITable() { return const_cast<TANE::APITableRow*>(gTable); }

namespace {
// The key files of a decryption by file and of a key added from a file (the module opens
// them by the path the host passes).
const char* const kUploadParams[] = {"password_file_tmp", "share_password_file_tmp", nullptr};

const TANE::APITaskRow kTasks[] = {
    // The permission migration (and its suggestion walk): status by task id, stop by kind.
    // Its stop names the kind of task the start was given.
    {"TANE.Core.Share.Migration", "start", "status", "stop", "polling"},
    // An edit that moves, encrypts or decrypts a folder starts the move task.
    {"TANE.Core.Share", "set", "move_status", "stop_move", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
}  // namespace

const TANE::APIModuleFacts gFacts = {kUploadParams, kTasks};

const TANE::APIModuleFacts* GetAPIModuleFacts() { return &gFacts; }

}  // extern "C"
