// Key store: the lookups every key-manager method uses, and Store `explore`, `init` (both
// versions), `verify`, `change_passphrase`, `change_location`, `get` and `set`.
#include <cstdlib>

#include "keymanager/keymanager_handler.h"
#include "tane/share/attr.h"

using tane::ListOwner;
using tane::ShareOwner;
using tane::module::kCodeDefault;
using tane::module::kCodeKeyStoreCreate;
using tane::module::kCodeWrongPassphrase;
using tane::module::KeyStorePtr;
using tane::module::kTypeBool;
using tane::module::kTypeString;
using tane::module::MachineKeyPtr;
using tane::module::Rules;
using tane::module::Secret;
using tane::module::StoreUndo;

namespace tane::module {

// Finds, opens, creates, moves and configures key stores for the request handlers. A handler
// usually takes the store from GetKeyStore, checks its parameters, proves the passphrase through
// OpenStore and then works on the loaded store, calling write_cfg after a change. Moving a store
// joins these steps: a new store is created, CloneKeysToStore fills it, its settings are written,
// and only then is the old one destroyed. Handlers run inside Answer and report failure by
// returning false, after Fail where a certain code is wanted.
MachineKeyPtr GetMachineKey() {
  MACHINEKEY* key = TANEShareMachineKeyGet(true);
  if (!key) return nullptr;
  // The deleter wipes the key before freeing it. explicit_bzero is used because a compiler may
  // drop a plain memset on memory that is about to be freed.
  return MachineKeyPtr(key, [](MACHINEKEY* k) {
    explicit_bzero(k, sizeof(*k));
    free(k);
  });
}

}  // namespace tane::module

ShareKeyManagerHandler::ShareKeyManagerHandler(TANE::APIRequest* request,
                                               TANE::APIResponse* response)
    : HandlerFrame(request, response) {}

ShareKeyManagerHandler::~ShareKeyManagerHandler() {}

// Null means that the search failed or that it found no store; only the failed search is logged.
// Callers must test the result before using it.
KeyStorePtr ShareKeyManagerHandler::GetKeyStore() {
  ListOwner list(KLIBCSzListAlloc(512));
  if (!list || TANEShareKeyStoreSearch(list.addr()) < 0) {
    MLOG_ERR("%s:%d fail to search keystore");
    return nullptr;
  }
  if (list->nItem == 0) return nullptr;
  // Only the first hit counts: with two stores on the machine, the handlers work on the one the
  // search lists first.
  return KeyStorePtr(KeyStore::load_instance(KLIBCSzListGet(list.get(), 0)));
}

// A failed lookup gives an empty name and not an error, so KeyManagerVerify still succeeds for a
// store that lies in no share.
std::string ShareKeyManagerHandler::ShareNameOfPath(const std::string& path) {
  char name[492] = {0};
  char sharePath[4096] = {0};
  if (TANEShareNamePathGet(path.c_str(), name, sizeof(name), sharePath, sizeof(sharePath)) < 0)
    return "";
  return name;
}

// An empty result stands for both an unknown share and a share without a path, so callers must
// treat it as failure.
std::string ShareKeyManagerHandler::SharePathOfName(const std::string& name) {
  ShareOwner share;
  if (TANEShareGet(name.c_str(), share.addr()) != 0) return "";
  const char* path = KLIBSharePathGet(share.get());
  if (!path) {
    MLOG_ERR("%s:%d fail to get share path of %s", name.c_str());
    return "";
  }
  return path;
}

// Returns how many keys failed to clone. The loop goes on past a failure so that each failed key
// gets logged: if one of three keys fails, the other two are still copied and the result is 1.
// Callers give up on any result above 0.
int ShareKeyManagerHandler::CloneKeysToStore(KeyStore* src, const std::string& srcPassphrase,
                                             const std::string& dstPassphrase,
                                             const MACHINEKEY* srcMachine,
                                             const MACHINEKEY* dstMachine, KeyStore* dst) {
  int failed = 0;
  const bool toSystem = dst->get_location() == kTaneKeyStoreSystemLocation;
  for (const auto& key : src->get_keys()) {
    const int type = key->get_cypher_type();
    const std::string uuid = key->get_share_uuid();
    bool cloned = false;
    // A type 0 key is opened with the source passphrase. The destination decides how it is stored:
    // with the destination machine's key at the system location, with the destination passphrase
    // anywhere else.
    if (type == 0 && toSystem) {
      cloned = key->clone_to_store(srcPassphrase, dstMachine, dst);
    } else if (type == 0) {
      cloned = key->clone_to_store(srcPassphrase, dstPassphrase, dst);
    } else if (type == 1) {
      // A type 1 key goes from machine key to machine key, so neither passphrase plays a part and
      // the destination's location does not matter.
      cloned = key->clone_to_store(srcMachine, dstMachine, dst);
    } else {
      MLOG_ERR("%s:%d unknown cypher %d of %s, ignore it", type, uuid.c_str());
      continue;
    }
    if (!cloned) {
      MLOG_ERR("%s:%d failed to clone %s", uuid.c_str());
      ++failed;
    }
  }
  return failed;
}

// Answers {stores: [...]}.
void ShareKeyManagerHandler::KeyManagerExplore() {
  Answer([&](Json::Value& data) {
    ListOwner list(KLIBCSzListAlloc(512));
    if (!list || TANEShareKeyStoreSearch(list.addr()) < 0) {
      MLOG_ERR("%s:%d fail to explore key stores");
      return false;
    }
    // Set before the loop so that a search without hits answers an empty array and not null. The
    // order is that of the search, so the first entry is the store GetKeyStore would pick.
    data["stores"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < list->nItem; ++i) data["stores"].append(KLIBCSzListGet(list.get(), i));
    return true;
  });
}

// Version 1: a store in the top folder of share_name. Answers null.
void ShareKeyManagerHandler::KeyManagerInit() {
  Answer([&](Json::Value&) {
    if (!CheckRules(
            Rules().Add("share_name", kTypeString, true).Add("passphrase", kTypeString, true)))
      return false;
    const std::string name = StringParam("share_name");
    Secret passphrase(StringParam("passphrase"));
    ShareOwner share;
    if (TANEShareGet(name.c_str(), share.addr()) != 0) return false;
    const char* path = KLIBSharePathGet(share.get());
    if (!path) {
      MLOG_ERR("%s:%d fail to get share path of %s", name.c_str());
      return false;
    }
    if (TANEShareKeyStoreInit(passphrase.text, path) >= 0) return true;
    MLOG_PLAT("%s:%d fail to init keystore in %s [0x%04X %s:%d]", path);
    return false;
  });
}

// Version 2: a store in the folder share_path. Answers null.
void ShareKeyManagerHandler::KeyManagerInitByPath() {
  Answer([&](Json::Value&) {
    if (!CheckRules(
            Rules().Add("share_path", kTypeString, true).Add("passphrase", kTypeString, true)))
      return false;
    const std::string path = StringParam("share_path");
    Secret passphrase(StringParam("passphrase"));
    // The folder is used as the caller gave it, with no share lookup, unlike version 1.
    if (TANEShareKeyStoreInit(passphrase.text, path) >= 0) return true;
    MLOG_PLAT("%s:%d fail to init keystore in %s [0x%04X %s:%d]", path.c_str());
    return false;
  });
}

// Takes the store as loaded, null included, so handlers can pass on the result of GetKeyStore
// untested. wrongCode is used only for a passphrase that does not match; a null store returns
// false without setting a code here.
bool ShareKeyManagerHandler::OpenStore(const KeyStorePtr& store, const std::string& passphrase,
                                       int wrongCode) {
  if (!store) {
    MLOG_ERR("%s:%d fail to get keystore");
    return false;
  }
  if (store->verify_passphrase(passphrase)) return true;
  MLOG_ERR("%s:%d fail to verify passphrase of keymanager");
  return Fail(wrongCode);
}

// Answers {store_share}: the share holding the store, "" at the system location.
void ShareKeyManagerHandler::KeyManagerVerify() {
  Answer([&](Json::Value& data) {
    KeyStorePtr store = GetKeyStore();
    // The parameters are checked before the store is tested for null, so a bad request is reported
    // as such even when there is no store.
    if (!CheckRules(Rules().Add("passphrase", kTypeString, true))) return false;
    Secret passphrase(StringParam("passphrase"));
    if (!OpenStore(store, passphrase.text, kCodeDefault)) return false;
    data["store_share"] = ShareNameOfPath(store->get_location());
    return true;
  });
}

// Answers null; a wrong old passphrase answers 3300.
void ShareKeyManagerHandler::KeyManagerChangePassphrase() {
  Answer([&](Json::Value&) {
    KeyStorePtr store = GetKeyStore();
    if (!CheckRules(Rules()
                        .Add("old_passphrase", kTypeString, true)
                        .Add("new_passphrase", kTypeString, true)))
      return false;
    Secret oldPassphrase(StringParam("old_passphrase"));
    Secret newPassphrase(StringParam("new_passphrase"));
    if (!OpenStore(store, oldPassphrase.text, kCodeDefault)) return false;
    if (!store->change_passphrase(oldPassphrase.text, newPassphrase.text)) {
      MLOG_ERR("%s:%d fail to change passphrase of keymanager");
      return false;
    }
    // The new passphrase counts as set only once the configuration is written too; a failed write
    // fails the request.
    if (store->write_cfg()) return true;
    MLOG_ERR("%s:%d fail to write config");
    return false;
  });
}

// Moves the store to new_location, sealed there with new_passphrase. The old store goes only
// once the new one holds every key (a key that does not copy keeps the old store: 3300).
// Answers null; 3344 a wrong old passphrase, 3345 a location that cannot take a store.
void ShareKeyManagerHandler::KeyManagerChangeLocation() {
  Answer([&](Json::Value&) {
    KeyStorePtr old = GetKeyStore();
    if (!CheckRules(Rules()
                        .Add("new_location", kTypeString, true)
                        .Add("old_passphrase", kTypeString, true)
                        .Add("new_passphrase", kTypeString, true)))
      return false;
    const std::string location = StringParam("new_location");
    Secret oldPassphrase(StringParam("old_passphrase"));
    Secret newPassphrase(StringParam("new_passphrase"));
    if (!OpenStore(old, oldPassphrase.text, kCodeWrongPassphrase)) return false;
    // Noted first: a kill at any point leaves one store with every key (the old one until the
    // new one holds them all, then the new one).
    if (TANEShareKeyStoreMoveBegin(old->get_location(), location) < 0) {
      if (KLIBCErrGet() == TANE_ERR_KEYSTORE_CREATE) Fail(kCodeKeyStoreCreate);
      MLOG_PLAT("%s:%d fail to init keystore in %s[0x%04X %s:%d]", location.c_str());
      return false;
    }
    tane::module::StoreMoveEnd moveEnd;
    if (TANEShareKeyStoreInit(newPassphrase.text, location) < 0) {
      if (KLIBCErrGet() == TANE_ERR_KEYSTORE_CREATE) Fail(kCodeKeyStoreCreate);
      MLOG_PLAT("%s:%d fail to init keystore in %s[0x%04X %s:%d]", location.c_str());
      return false;
    }
    // From here the new store is this request's: it goes again unless the move completes.
    StoreUndo undo{location};
    KeyStorePtr made(KeyStore::load_instance(location));
    if (!made) {
      MLOG_ERR("%s:%d fail to read keystore: %s", location.c_str());
      return Fail(kCodeDefault);
    }
    MachineKeyPtr machine = tane::module::GetMachineKey();
    if (!machine) return Fail(kCodeDefault);
    if (CloneKeysToStore(old.get(), oldPassphrase.text, newPassphrase.text, machine.get(),
                         machine.get(), made.get()) > 0)
      return Fail(kCodeDefault);
    made->set_eject_after_boot(old->get_eject_after_boot());
    if (!made->write_cfg()) {
      MLOG_ERR("%s:%d fail to write config");
      return Fail(kCodeDefault);
    }
    if (TANEShareKeyStoreMoveMade() < 0) {
      MLOG_PLAT("%s:%d fail to write config[0x%04X %s:%d]");
      return Fail(kCodeDefault);
    }
    // Two stores would leave the old one found first: the new one goes unless the old did.
    if (!old->destroy()) {
      MLOG_PLAT("%s:%d fail to remove keystore: %s[0x%04X %s:%d]", old->get_location().c_str());
      return Fail(kCodeDefault);
    }
    undo.keep = true;
    return true;
  });
}

// Answers {eject_after_boot, keystore_path}.
void ShareKeyManagerHandler::ConfigGet() {
  Answer([&](Json::Value& data) {
    KeyStorePtr store = GetKeyStore();
    if (!store) {
      MLOG_ERR("%s:%d fail to get keystore");
      return false;
    }
    data["eject_after_boot"] = store->get_eject_after_boot();
    data["keystore_path"] = store->get_location();
    return true;
  });
}

// Answers null.
void ShareKeyManagerHandler::ConfigSet() {
  Answer([&](Json::Value&) {
    KeyStorePtr store = GetKeyStore();
    if (!CheckRules(Rules().Add("eject_after_boot", kTypeBool, true))) return false;
    if (!store) {
      MLOG_ERR("%s:%d fail to get keystore");
      return false;
    }
    // This changes the loaded store only; write_cfg below makes the setting last.
    store->set_eject_after_boot(Param("eject_after_boot").asBool());
    if (store->write_cfg()) return true;
    MLOG_ERR("%s:%d fail to write config");
    return false;
  });
}
