// Crypto `encrypt` (lock an unlocked encrypted share) and `validate_encrypt` (what locking
// it would disturb).
#include <cstring>

#include "crypto/crypto_handler.h"
#include "tane/crypto/crypto.h"
#include "tane/service/service.h"

using tane::ListOwner;
using tane::module::kCodeNoShare;
using tane::module::kCodeNotEncryptedShare;

namespace {
// Operation number of an unmount in the feasibility rules.
const int kOpUnmount = 28;
}  // namespace

// Looks up the services tied to the share and appends the display name of each one that is enabled
// and that a user may control. It returns false only when the list or the lookup fails; a share
// with no such service is a success and leaves result untouched.
bool ShareCryptoHandler::AddPauseServices(const std::string& name, Json::Value& result) {
  ListOwner list(KLIBCSzListAlloc(1024));
  if (!list) {
    MLOG_PLAT("%s:%d Alloc list failed[0x%04X %s:%d]");
    return false;
  }
  if (TANEServiceResourceReverseTraversal(name.c_str(), TANE_RESOURCE_SHARE, list.addr()) != 0) {
    MLOG_PLAT("%s:%d Service Resource Traversal [%s] failed[0x%04X %s:%d]", name.c_str());
    return false;
  }
  for (int i = 0; i < list->nItem; ++i) {
    const char* id = KLIBCSzListGet(list.get(), i);
    // The first test accepts only 1, while the second rejects only 0.
    if (TANEServiceIsUserControllable(id) != 1 || KLIBServiceIsEnabled(id) == 0) continue;
    char display[512] = {0};
    if (KLIBServicecfgDisplayNameGet(id, display, sizeof(display)) < 0) {
      MLOG_PLAT("%s:%d Failed to get display name of [%s][0x%04X %s:%d]", id);
      // A failed name lookup does not fail the call: the service id is shown instead. strncpy
      // writes no terminator when the id has 511 or more characters, so the last byte is set by
      // hand.
      strncpy(display, id, sizeof(display) - 1);
      display[sizeof(display) - 1] = '\0';
    }
    result["warning_pause_service"].append(display);
  }
  return true;
}

// Files conflicts under level and then share: a hard conflict of "docs" lands in
// result["hard"]["docs"]. A level without conflicts gets no member, since append is what creates
// it.
bool ShareCryptoHandler::AddUnmountConflicts(const std::string& name, Json::Value& result) {
  ListOwner list(KLIBCSzListAlloc(512));
  if (!list) {
    MLOG_ERR("%s:%d fail to do share umount feasibility check of (%s)", name.c_str());
    return false;
  }
  // The soft check is given the list as the hard check left it.
  static const struct {
    int level;
    const char* key;
  } kLevels[] = {{TANE_FEASIBILITY_HARD, "hard"}, {TANE_FEASIBILITY_SOFT, "soft"}};
  for (const auto& level : kLevels) {
    if (TANEFeasibilityCheck(kOpUnmount, level.level, list.addr(), name.c_str(), nullptr) < 0) {
      MLOG_ERR("%s:%d fail to do share umount feasibility check of (%s)", name.c_str());
      return false;
    }
    for (int i = 0; i < list->nItem; ++i)
      result[level.key][name].append(KLIBCSzListGet(list.get(), i));
  }
  return true;
}

// Answers null when nothing applies, else the members warning_pause_service, hard and soft.
void ShareCryptoHandler::PreActionUnmountShare() {
  Answer([&](Json::Value& data) {
    if (!HasParam("name")) return false;
    const std::string name = StringParam("name");
    // Starts as null and stays null unless a helper appends something, which gives the null
    // answer. Neither helper sets a code, so a failure in either answers the default 3300.
    Json::Value result;
    if (!AddPauseServices(name, result) || !AddUnmountConflicts(name, result)) return false;
    data = result;
    return true;
  });
}

// Locks the share; answers null. A share that is locked already stays so (success).
void ShareCryptoHandler::UnmountShare() {
  Answer([&](Json::Value&) {
    if (!HasParam("name")) return false;
    const std::string name = StringParam("name");
    // Taken before the feasibility check, so that the check and the unmount run under one hold of
    // the lock. On failure the code is already 3328.
    if (!MTAKE_EXLOCK()) return false;
    ListOwner list(KLIBCSzListAlloc(512));
    if (!list) return false;
    // Only the hard level is asked for here, so soft conflicts do not stop the lock.
    const int conflicts =
        TANEFeasibilityCheck(kOpUnmount, TANE_FEASIBILITY_HARD, list.addr(), name.c_str(), nullptr);
    if (conflicts < 0) {
      MLOG_ERR("%s:%d fail to do share umount feasibility check");
      return false;
    }
    // The refusal carries no conflict list and keeps code 3300; the names come from
    // PreActionUnmountShare.
    if (conflicts > 0) {
      MLOG_ERR("%s:%d umount stoped by share umount feasibility check");
      return false;
    }
    if (TANEShareEncShareUnmount(name.c_str()) < 0) {
      // Read once, before any logging, so both comparisons see the error of the unmount.
      const int err = KLIBCErrGet();
      if (err == TANE_ERR_SHARE_NOT_FOUND) return Fail(kCodeNoShare);
      if (err == TANE_ERR_NOT_ENCRYPTED) {
        MLOG_ERR("%s:%d Error: share [%s] is not encryption share.\n", name.c_str());
        return Fail(kCodeNotEncryptedShare);
      }
      return false;
    }
    return true;
  });
}
