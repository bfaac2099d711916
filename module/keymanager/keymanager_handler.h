// ShareKeyManagerHandler: the "TANE.Core.Share.KeyManager.*" APIs: key store, keys, machine key,
// automatic-mount keys and store clone. One object per request, built by the entry function; the
// operations answer the response. No method takes the handler's lock. Key-store objects are held
// in shared pointers for the request; the machine key is released with free.
#pragma once

#include <json/json.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include "frame/handler_frame.h"
#include "frame/log.h"
#include "tane/keystore/keystore.h"
#include "tane/crypto/keystore_move.h"

#ifndef TANE_LOG_TAG
#define TANE_LOG_TAG "keymanager"
#endif

namespace tane::module {

using KeyStorePtr = std::shared_ptr<KeyStore>;
using KeyPtr = std::shared_ptr<Key>;
using MachineKeyPtr = std::shared_ptr<MACHINEKEY>;

// The machine key pair, released with free; null when there is none.
MachineKeyPtr GetMachineKey();

// A secret copied out of the request (passphrase, password, key), wiped when it goes.
struct Secret {
  std::string text;
  Secret() = default;
  explicit Secret(std::string t) : text(std::move(t)) {}
  ~Secret() {
    if (!text.empty()) explicit_bzero(&text[0], text.size());
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
};

// The text of a string value, "" for any other (an array member of the wrong kind).
inline std::string TextOf(const Json::Value& v) { return v.isString() ? v.asString() : ""; }

// Removes the store a request made at location when the request does not complete
// (keep stays false).
struct StoreUndo {
  std::string location;
  bool keep = false;
  ~StoreUndo() {
    if (!keep) TANEShareKeyStoreDestroy(location);
  }
};

// Ends this request's change of the store's location (its note and hold) however it ends.
struct StoreMoveEnd {
  ~StoreMoveEnd() { TANEShareKeyStoreMoveEnd(); }
};

}  // namespace tane::module

class ShareKeyManagerHandler : public tane::module::HandlerFrame {
 public:
  ShareKeyManagerHandler(TANE::APIRequest* request, TANE::APIResponse* response);
  ~ShareKeyManagerHandler() override;

  // API methods (one per row of the method table).
  void KeyManagerExplore();
  void KeyManagerInit();
  void KeyManagerInitByPath();
  void KeyManagerVerify();
  void KeyManagerChangePassphrase();
  void KeyManagerChangeLocation();
  void ConfigGet();
  void ConfigSet();
  void KeyList();
  void KeyAdd();
  void KeyAddByFile();
  void KeySet();
  void KeyDelete();
  void KeyMount();
  void KeyExport();
  void MachineKeyGet();
  void KeyManagerClone();
  void AutoKeyList();
  void AutoKeyMigrate();

 private:
  // The current key store (the first one found), or null.
  tane::module::KeyStorePtr GetKeyStore();
  // The name of the share whose folder holds path, or "".
  std::string ShareNameOfPath(const std::string& path);
  // The folder of share name, or "" (logged when the record has no path).
  std::string SharePathOfName(const std::string& name);
  // Copies every key of src into dst: type 0 opened with srcPassphrase and sealed with
  // dstPassphrase (or to dstMachine when dst is at the system location), type 1 resealed from
  // srcMachine to dstMachine; unknown types are skipped with a line. Returns how many keys
  // failed to copy (each logged).
  int CloneKeysToStore(KeyStore* src, const std::string& srcPassphrase,
                       const std::string& dstPassphrase, const MACHINEKEY* srcMachine,
                       const MACHINEKEY* dstMachine, KeyStore* dst);
  // The password opens share name.
  bool VerifySharePassword(const std::string& name, const std::string& password);
  // Adds the key of share name to the current store: 0, or -1 (logged).
  int AddKeyToStore(const std::string& name, int cypher, const std::string& passphrase,
                    const std::string& password);
  // add and add_by_file after the password is known.
  bool AddKey(const std::string& name, int cypher, const std::string& passphrase,
              const std::string& password);
  // The store (logged "fail to get keystore" when absent) whose passphrase opens it; the code
  // set to wrongCode for a wrong passphrase.
  bool OpenStore(const tane::module::KeyStorePtr& store, const std::string& passphrase,
                 int wrongCode);
  // Mount and export: the rules (uuid_array, passphrase), the machine key, and the current
  // store opened with the passphrase (3344 when wrong); false with the code set.
  bool OpenForUuids(tane::module::MachineKeyPtr* machine, tane::module::KeyStorePtr* store,
                    tane::module::Secret* passphrase);
  // The password held by the store's key for a share (mount and export): false (logged) to
  // skip the UUID; *name the share's name.
  bool UnsealKey(KeyStore* store, const std::string& uuid, const std::string& passphrase,
                 const MACHINEKEY* machine, const std::map<std::string, std::string>& shares,
                 std::string* name, tane::module::Secret* password);
  // Export's archive: the key files of uuids zipped into archive (paths on disk); false with
  // the code set when a step fails. *count: the keys written.
  bool WriteExportArchive(KeyStore* store, const Json::Value& uuids, const std::string& passphrase,
                          const MACHINEKEY* machine, const std::string& workDir,
                          const std::string& archive);
  // Streams the archive with its header lines; nothing when it cannot be opened.
  void SendArchive(const std::string& archive, const std::string& shown);
};
