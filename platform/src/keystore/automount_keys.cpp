// The automatic-mount keys as the key manager sees them: their list, and their copy into
// the current store as machine-key keys.
#include <cstdlib>
#include <memory>

#include "keystore/keystore_io.h"
#include "share/share_store.h"
#include "base/store.h"
#include "tane/share/automount.h"
#include "tane/base/error.h"
#include "tane/keystore/keystore.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"

using tane::store::Stmt;

// Lists the stored automount keys as a map from share name to share uuid, and copies the keys
// named by such a map into the key store at the first location the search finds. The copies are
// created with the machine key and marked for mounting at boot. The store's configuration is
// written once, after the loop, and the returned count covers only keys copied in that call.
int TANEShareAutoMountKeyList(std::map<std::string, std::string>& keys) {
  TANE_FAULT_POINT("TANEShareAutoMountKeyList");
  keys.clear();
  std::map<std::string, std::string> names;  // uuid -> share name
  if (!tane::share::ForEach([&names](TANESHARE* s) {
        names[s->szUuid] = s->szName;
        return true;
      }))
    return -1;
  Stmt q("SELECT uuid FROM share_automount_keys");
  while (q.Step()) {
    auto it = names.find(q.Text(0));
    // A key whose uuid belongs to no listed share is left out.
    if (it != names.end()) keys[it->second] = it->first;
  }
  if (!q.ok()) return -1;
  return static_cast<int>(keys.size());
}

int TANEShareAutoMountKeyMigrate(const std::map<std::string, std::string>& keys, bool overwrite) {
  TANE_FAULT_POINT("TANEShareAutoMountKeyMigrate");
  PKLIBSZLIST found = KLIBCSzListAlloc(16);
  if (!found) return -1;
  const int n = TANEShareKeyStoreSearch(&found);
  std::string location = n > 0 ? KLIBCSzListGet(found, 0) : "";
  KLIBCSzListFree(found);
  if (n < 0) return -1;
  if (location.empty()) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(location));
  if (!store) return -1;
  std::unique_ptr<MACHINEKEY, void (*)(void*)> machine(TANEShareMachineKeyGet(false), free);
  if (!machine) return -1;
  int copied = 0;
  for (const auto& entry : keys) {
    const std::string& uuid = entry.second;
    if (store->has_key(uuid) && !overwrite) continue;
    PTANESHARE share = nullptr;
    if (TANEShareGet(entry.first.c_str(), &share) < 0) return -1;
    std::string password;
    // The uuid must still match: a share deleted and created again under the same name has another
    // uuid, counts as 0 and is skipped.
    const int got = share->szUuid == uuid ? TANEShareEncAutoMountKeyGet(share, &password) : 0;
    TANEShareFree(share);
    if (got < 0) return -1;
    if (got == 0) continue;  // gone meanwhile
    if (store->has_key(uuid)) store->destroy_key(uuid);
    const bool made = Key::create_instance(uuid, password, machine.get(), store.get());
    // Wiped before the result is checked, so the password is cleared whether or not the key was
    // made.
    tane::keystore::Wipe(&password);
    if (!made) return -1;
    std::unique_ptr<Key> key(store->find_key(uuid));
    key->set_mount_on_boot(true);
    store->set_key(*key);
    ++copied;
  }
  if (!store->write_cfg()) return -1;
  return copied;
}
