// Entry functions: thin trampolines. The handler is a local object, so its destructor (and
// the release of its lock) also runs when an exception leaves the method.
#include "api/entries.h"

#include "crypto/crypto_handler.h"
#include "keymanager/keymanager_handler.h"
#include "migration/migration_handler.h"
#include "permission/permission_handler.h"
#include "share/share_handler.h"
#include "snapshot/snapshot_handler.h"

// Connects the rows of gTable to the handler classes. Control comes in through a row's function
// pointer, a handler is built around the request and response of that call, and one of its methods
// reads the parameters and fills in the answer. The functions return nothing, so success and
// failure alike travel through the response. They share no state with each other: whatever one
// handler object learned or locked is gone before the next entry runs. The class chosen decides
// which ExLock applies when the method asks for the exclusive lock.
void Create(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.CreateShare();
}

void Update(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.UpdateShare();
}

// Serves "validate_set" as a request of its own. Its handler ends with this call, so a later "set"
// starts with a new object and can't rely on anything found here.
void ValidateUpdate(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.PreActionUpdateShare();
}

void List(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.ListShare();
}

void Get(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.GetShare();
}

void Delete(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.DeleteShare();
}

// As with ValidateUpdate, the check and the later "delete" are two requests with two handler
// objects.
void ValidateDelete(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.PreActionDeteleteShare();
}

void ShareMoveStatus(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.MoveShareStatus();
}

void ShareMoveStop(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.MoveShareStop();
}

void Restore(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.RestoreShare();
}

void Clone(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareHandler handler(request, response);
  handler.CloneShare();
}

// The "encrypt" row locks a share that is encrypted already; it does not turn a plain share into
// an encrypted one. UnmountShare takes the exclusive lock, refuses on hard conflicts and then
// unmounts; a plain share is answered with kCodeNotEncryptedShare.
void Encrypt(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareCryptoHandler handler(request, response);
  handler.UnmountShare();
}

// Reports the services and conflicts that locking would touch, without taking the exclusive lock.
// The answer can be out of date by the time "encrypt" arrives, which is why UnmountShare runs the
// hard check again.
void ValidateEecrypt(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareCryptoHandler handler(request, response);
  handler.PreActionUnmountShare();
}

// Unlocks with the password from the request. It meets DecryptByFile in MountShare, so the lock,
// the error codes and the indexing are the same for both.
void Decrypt(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareCryptoHandler handler(request, response);
  handler.MountShareByPassword();
}

// Serves the method name "decrypt" a second time, under the API name ending in CryptoFile. The key
// comes out of an uploaded file, and from there the path is that of Decrypt.
void DecryptByFile(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareCryptoHandler handler(request, response);
  handler.MountShareByFile();
}

// On success the body is the key file itself, streamed to standard output, and not a JSON answer.
// Failures before the stream starts are still answered the usual way.
void ExportKey(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareCryptoHandler handler(request, response);
  handler.ExportEncKEy();
}

// Runs the same password check that ExportKey passes first, then stops: no file is written and the
// share is not mounted.
void VerifyKey(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareCryptoHandler handler(request, response);
  handler.VerifyEncKey();
}

void ListPermission(TANE::APIRequest* request, TANE::APIResponse* response) {
  SharePermission handler(request, response);
  handler.ListSharePermission();
}

void ListPermissionByUser(TANE::APIRequest* request, TANE::APIResponse* response) {
  SharePermission handler(request, response);
  handler.ListSharePermissionByUsr();
}

void ListPermissionByGrp(TANE::APIRequest* request, TANE::APIResponse* response) {
  SharePermission handler(request, response);
  handler.ListSharePermissionByGrp();
}

void PermissionSet(TANE::APIRequest* request, TANE::APIResponse* response) {
  SharePermission handler(request, response);
  handler.SetSharePermission();
}

void PermissionSetByUsrGrp(TANE::APIRequest* request, TANE::APIResponse* response) {
  SharePermission handler(request, response);
  handler.SetSharePermissioniByUsrGrp();
}

// Belongs to the Migration API in spite of its general name; it is the only entry that the "check"
// row names.
void Check(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareMigrationHandler handler(request, response);
  handler.CheckShareACL();
}

void MigrateStart(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareMigrationHandler handler(request, response);
  // The call through handler picks the member function. A bare MigrateStart(request, response)
  // would name this entry again and recurse without end; the same holds for the other entries that
  // share their method's name.
  handler.MigrateStart();
}

void MigrateStatus(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareMigrationHandler handler(request, response);
  handler.MigrateStatus();
}

void MigrateStop(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareMigrationHandler handler(request, response);
  handler.MigrateStop();
}

void MigrateList(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareMigrationHandler handler(request, response);
  handler.MigrateList();
}

void SnapshotCreate(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareSnapshotHandler handler(request, response);
  handler.SnapshotCreate();
}

// Two rows, numbers 1 and 2, point here. The entry passes no number on, so if the answers are to
// differ, the handler has to learn the number from the request.
void SnapshotList(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareSnapshotHandler handler(request, response);
  handler.SnapshotList();
}

void SnapshotDelete(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareSnapshotHandler handler(request, response);
  handler.SnapshotDelete();
}

void SnapshotEdit(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareSnapshotHandler handler(request, response);
  handler.SnapshotEdit();
}

void SnapshotScheduleSet(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareSnapshotHandler handler(request, response);
  handler.ScheduleSnapshotSet();
}

void SnapshotScheduleGet(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareSnapshotHandler handler(request, response);
  handler.ScheduleSnapshotGet();
}

void CheckRestoreShareConfig(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareSnapshotHandler handler(request, response);
  handler.CheckRestoreShareConfig();
}

void SnapshotShareConfSet(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareSnapshotHandler handler(request, response);
  handler.SnapshotShareConfSet();
}

void SnapshotShareConfGet(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareSnapshotHandler handler(request, response);
  handler.SnapshotShareConfGet();
}

void KeyManagerExplore(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyManagerExplore();
}

// Serves "init" under number 1 only; number 2 goes to KeyManagerInitByPath. Pointing both rows at
// one function would change what callers of the other number get.
void KeyManagerInit(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyManagerInit();
}

// The row with number 2 of the same "init" method, kept as an entry of its own because it runs a
// different handler method.
void KeyManagerInitByPath(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyManagerInitByPath();
}

void KeyManagerVerify(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyManagerVerify();
}

void KeyManagerChangePassphrase(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyManagerChangePassphrase();
}

void KeyManagerChangeLocation(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyManagerChangeLocation();
}

// The "get" and "set" rows of the Store API end in ConfigGet and ConfigSet, so search for those
// names to find the code behind them.
void KeyManagerGet(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.ConfigGet();
}

void KeyManagerSet(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.ConfigSet();
}

void KeyList(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyList();
}

void KeyAdd(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyAdd();
}

void KeyAddByFile(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyAddByFile();
}

void KeySet(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeySet();
}

void KeyDelete(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyDelete();
}

void KeyMount(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyMount();
}

void KeyExport(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyExport();
}

// MachineKey and AutoKey have API names of their own in the table but share the handler class of
// the Store and Key entries.
void MachineKeyGet(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.MachineKeyGet();
}

void KeyManagerClone(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.KeyManagerClone();
}

void AutoKeyList(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.AutoKeyList();
}

void AutoKeyMigrate(TANE::APIRequest* request, TANE::APIResponse* response) {
  ShareKeyManagerHandler handler(request, response);
  handler.AutoKeyMigrate();
}
