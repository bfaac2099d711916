// The module's entry functions: one per distinct entry name of the method table. Each builds
// the handler of its row on its stack, runs one method and destroys it.
#pragma once

namespace TANE {
// Declares the functions whose addresses fill the last column of gTable, so that the table can be
// built without seeing a handler class. Forward declarations of the request and response are
// enough because the signatures only pass pointers. The functions share one signature, which lets
// a single function pointer type in the row hold each of them. Adding a method takes three steps
// that belong together: a declaration here, a definition in entries.cpp and a row above the
// all-zero row.
class APIRequest;
class APIResponse;
}  // namespace TANE

// These are global functions with C++ linkage, since the header is included outside the extern "C"
// block. Short names such as List, Get and Check therefore must not be defined again with the same
// parameters elsewhere in the module, or the link fails with a duplicate symbol.
void Create(TANE::APIRequest* request, TANE::APIResponse* response);
void Update(TANE::APIRequest* request, TANE::APIResponse* response);
void ValidateUpdate(TANE::APIRequest* request, TANE::APIResponse* response);
void List(TANE::APIRequest* request, TANE::APIResponse* response);
void Get(TANE::APIRequest* request, TANE::APIResponse* response);
void Delete(TANE::APIRequest* request, TANE::APIResponse* response);
void ValidateDelete(TANE::APIRequest* request, TANE::APIResponse* response);
void ShareMoveStatus(TANE::APIRequest* request, TANE::APIResponse* response);
void ShareMoveStop(TANE::APIRequest* request, TANE::APIResponse* response);
void Restore(TANE::APIRequest* request, TANE::APIResponse* response);
void Clone(TANE::APIRequest* request, TANE::APIResponse* response);
void Encrypt(TANE::APIRequest* request, TANE::APIResponse* response);
// The spelling has to match the definition and the "validate_encrypt" row; rename all three
// together. Callers are not affected, because they use the string in the row.
void ValidateEecrypt(TANE::APIRequest* request, TANE::APIResponse* response);
void Decrypt(TANE::APIRequest* request, TANE::APIResponse* response);
// Needs a name other than Decrypt because both rows use the method name "decrypt" and differ only
// in the API name.
void DecryptByFile(TANE::APIRequest* request, TANE::APIResponse* response);
void ExportKey(TANE::APIRequest* request, TANE::APIResponse* response);
void VerifyKey(TANE::APIRequest* request, TANE::APIResponse* response);
void ListPermission(TANE::APIRequest* request, TANE::APIResponse* response);
void ListPermissionByUser(TANE::APIRequest* request, TANE::APIResponse* response);
void ListPermissionByGrp(TANE::APIRequest* request, TANE::APIResponse* response);
void PermissionSet(TANE::APIRequest* request, TANE::APIResponse* response);
void PermissionSetByUsrGrp(TANE::APIRequest* request, TANE::APIResponse* response);
void Check(TANE::APIRequest* request, TANE::APIResponse* response);
void MigrateStart(TANE::APIRequest* request, TANE::APIResponse* response);
void MigrateStatus(TANE::APIRequest* request, TANE::APIResponse* response);
void MigrateStop(TANE::APIRequest* request, TANE::APIResponse* response);
void MigrateList(TANE::APIRequest* request, TANE::APIResponse* response);
void SnapshotCreate(TANE::APIRequest* request, TANE::APIResponse* response);
// One declaration serves two rows, so a change of its behaviour reaches callers of number 1 and
// number 2.
void SnapshotList(TANE::APIRequest* request, TANE::APIResponse* response);
void SnapshotDelete(TANE::APIRequest* request, TANE::APIResponse* response);
void SnapshotEdit(TANE::APIRequest* request, TANE::APIResponse* response);
void SnapshotScheduleSet(TANE::APIRequest* request, TANE::APIResponse* response);
void SnapshotScheduleGet(TANE::APIRequest* request, TANE::APIResponse* response);
void CheckRestoreShareConfig(TANE::APIRequest* request, TANE::APIResponse* response);
void SnapshotShareConfSet(TANE::APIRequest* request, TANE::APIResponse* response);
void SnapshotShareConfGet(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyManagerExplore(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyManagerInit(TANE::APIRequest* request, TANE::APIResponse* response);
// Number 2 of "init"; KeyManagerInit above is number 1.
void KeyManagerInitByPath(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyManagerVerify(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyManagerChangePassphrase(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyManagerChangeLocation(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyManagerGet(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyManagerSet(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyList(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyAdd(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyAddByFile(TANE::APIRequest* request, TANE::APIResponse* response);
void KeySet(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyDelete(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyMount(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyExport(TANE::APIRequest* request, TANE::APIResponse* response);
void MachineKeyGet(TANE::APIRequest* request, TANE::APIResponse* response);
void KeyManagerClone(TANE::APIRequest* request, TANE::APIResponse* response);
void AutoKeyList(TANE::APIRequest* request, TANE::APIResponse* response);
void AutoKeyMigrate(TANE::APIRequest* request, TANE::APIResponse* response);
