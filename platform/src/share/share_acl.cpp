// The permissions of a share's folder read from and written to its ACL, in the terms of the
// share lists: read-only, read-write, no access and custom.
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/base/testing.h"
#include "tane/account/user_enum.h"

namespace {

struct AclFree {
  void operator()(TANE_ACL* a) const { TANEACLFree(a); }
};
using AclPtr = std::unique_ptr<TANE_ACL, AclFree>;

typedef std::pair<int, unsigned int> Account;  // id type, id

// The accounts named by the entries of acl that are not inherited, in order of first
// appearance, with their deny and allow masks (an allow entry does not grant bits already
// denied before it).
struct Masks {
  unsigned int allow = 0, deny = 0;
};
std::vector<std::pair<Account, Masks>> Accounts(const TANE_ACL& acl) {
  std::vector<std::pair<Account, Masks>> out;
  std::map<Account, size_t> at;
  for (const TANE_ACE& e : acl.aces) {
    if (e.inherit & TANE_ACL_INHERITED) continue;
    if (e.idType != TANE_ACL_ID_USER && e.idType != TANE_ACL_ID_GROUP) continue;
    Account a(e.idType, e.id);
    auto it = at.find(a);
    if (it == at.end()) {
      it = at.emplace(a, out.size()).first;
      out.push_back({a, Masks()});
    }
    Masks& m = out[it->second].second;
    if (e.allow) {
      m.allow |= e.mask & ~m.deny;
    } else {
      m.deny |= e.mask;
    }
  }
  return out;
}

int RightOf(const Masks& m) {
  if (m.allow == 0 && m.deny == 0) return TANE_ACL_RIGHT_NONE;
  if (m.allow == 0 && m.deny == TANE_ACL_MASK_ALL) return TANE_ACL_RIGHT_NA;
  if (m.deny == 0 && m.allow == TANE_ACL_MASK_RW) return TANE_ACL_RIGHT_RW;
  if (m.deny == 0 && m.allow == TANE_ACL_MASK_RO) return TANE_ACL_RIGHT_RO;
  return TANE_ACL_RIGHT_CUSTOM;
}

int ReadShareAcl(PTANESHARE share, AclPtr* out) {
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  TANE_ACL* acl = nullptr;
  if (TANEACLGet(share->szPath.c_str(), -1, 1, &acl) < 0) return -1;
  out->reset(acl);
  return 0;
}

// "name" or "@name" of an account, or false when the id names none any more.
bool NameOf(const Account& a, std::string* name) {
  char buf[512];
  if (a.first == TANE_ACL_ID_USER) {
    if (TANEUserNameByUid(a.second, buf, sizeof(buf)) < 0) return false;
    *name = buf;
  } else {
    if (TANEGroupNameByGid(a.second, buf, sizeof(buf)) < 0) return false;
    *name = std::string("@") + buf;
  }
  return true;
}

}  // namespace

int TANEShareListAcl(PTANESHARE share, PKLIBSZLIST* ro, PKLIBSZLIST* rw, PKLIBSZLIST* na,
                     PKLIBSZLIST* custom) {
  TANE_FAULT_POINT("TANEShareListAcl");
  if (!ro || !*ro || !rw || !*rw || !na || !*na || !custom || !*custom) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  AclPtr acl;
  if (ReadShareAcl(share, &acl) < 0) return -1;
  for (const auto& am : Accounts(*acl)) {
    PKLIBSZLIST* list = nullptr;
    switch (RightOf(am.second)) {
      case TANE_ACL_RIGHT_RO:
        list = ro;
        break;
      case TANE_ACL_RIGHT_RW:
        list = rw;
        break;
      case TANE_ACL_RIGHT_NA:
        list = na;
        break;
      case TANE_ACL_RIGHT_CUSTOM:
        list = custom;
        break;
      default:
        continue;
    }
    std::string name;
    if (!NameOf(am.first, &name)) {
      if (KLIBCErrGet() == TANE_ERR_NOT_FOUND) continue;  // a deleted account
      return -1;
    }
    if (KLIBCSzListPush(list, name.c_str()) < 0) return -1;
  }
  return 0;
}

int TANEShareSetAcl(PTANESHARE share, int idType, const char* name, int right) {
  TANE_FAULT_POINT("TANEShareSetAcl");
  if (!share || !name || (idType != TANE_ACL_ID_USER && idType != TANE_ACL_ID_GROUP) ||
      (right != TANE_ACL_RIGHT_NONE && right != TANE_ACL_RIGHT_RO && right != TANE_ACL_RIGHT_RW &&
       right != TANE_ACL_RIGHT_NA && right != TANE_ACL_RIGHT_CUSTOM)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  unsigned int id = 0;
  int found = idType == TANE_ACL_ID_USER ? TANEUserGet(name, &id) : TANEGroupGet(name, &id);
  if (found < 0) return -1;
  AclPtr acl;
  if (ReadShareAcl(share, &acl) < 0) return -1;
  Account who(idType, id);
  if (right == TANE_ACL_RIGHT_CUSTOM) {
    // A custom right that is there already is kept as it is.
    for (const auto& am : Accounts(*acl)) {
      if (am.first == who && RightOf(am.second) == TANE_ACL_RIGHT_CUSTOM) return 0;
    }
  }
  std::vector<TANE_ACE> kept;
  for (const TANE_ACE& e : acl->aces) {
    bool own = !(e.inherit & TANE_ACL_INHERITED) && e.idType == idType && e.id == id;
    if (!own) kept.push_back(e);
  }
  if (right != TANE_ACL_RIGHT_NONE) {
    TANE_ACE ace;
    ace.idType = idType;
    ace.id = id;
    ace.inherit = TANE_ACL_INHERIT_DEFAULT;
    ace.allow = right == TANE_ACL_RIGHT_NA ? 0 : 1;
    ace.mask = right == TANE_ACL_RIGHT_NA   ? TANE_ACL_MASK_ALL
               : right == TANE_ACL_RIGHT_RW ? TANE_ACL_MASK_RW
               : right == TANE_ACL_RIGHT_RO ? TANE_ACL_MASK_RO
                                            : TANE_ACL_MASK_CUSTOM;
    // Deny entries go first, as they are evaluated before any allow entry.
    if (ace.allow) {
      kept.push_back(ace);
    } else {
      kept.insert(kept.begin(), ace);
    }
  }
  acl->aces = std::move(kept);
  acl->nAce = static_cast<int>(acl->aces.size());
  return TANEACLSet(share->szPath.c_str(), -1, acl.get());
}

int TANEShareGetGroupsAclEx(PTANESHARE share, PKLIBSZLIST groups, const char* name) {
  TANE_FAULT_POINT("TANEShareGetGroupsAclEx");
  if (!groups) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  AclPtr acl;
  if (ReadShareAcl(share, &acl) < 0) return -1;
  std::map<unsigned int, int> rightOfGid;
  for (const auto& am : Accounts(*acl)) {
    if (am.first.first == TANE_ACL_ID_GROUP) rightOfGid[am.first.second] = RightOf(am.second);
  }
  int found = 0;  // bits of the rights the groups have
  for (int i = 0; i < groups->nItem && !rightOfGid.empty(); ++i) {
    const char* g = KLIBCSzListGet(groups, i);
    unsigned int gid = 0;
    if (!g || TANEGroupGet(g, &gid) < 0) continue;  // not a group of this system
    auto it = rightOfGid.find(gid);
    if (it != rightOfGid.end()) found |= it->second;
  }
  const int kOrder[] = {TANE_ACL_RIGHT_NA, TANE_ACL_RIGHT_CUSTOM, TANE_ACL_RIGHT_RW,
                        TANE_ACL_RIGHT_RO};
  for (int r : kOrder) {
    if (found & r) return r;
  }
  return TANE_ACL_RIGHT_NONE;
}

int TANEShareUserAclRight(PTANESHARE share, const char* user) {
  TANE_FAULT_POINT("TANEShareUserAclRight");
  if (!share || !user) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  unsigned int uid = 0;
  if (TANEUserGet(user, &uid) < 0) {
    return KLIBCErrGet() == TANE_ERR_NOT_FOUND ? TANE_ACL_RIGHT_NONE : -1;
  }
  std::set<unsigned int> gids;
  PKLIBSZHASH groups = KLIBGroupInfoHashGet(user, 0, 1);
  if (!groups) return -1;
  for (const auto& kv : groups->map) {
    unsigned int gid = 0;
    if (TANEGroupGet(kv.second.c_str(), &gid) == 0) gids.insert(gid);
  }
  KLIBCSzHashFree(groups);
  AclPtr acl;
  if (ReadShareAcl(share, &acl) < 0) return -1;
  int found = 0;  // bits of the rights that apply
  for (const auto& am : Accounts(*acl)) {
    const Account& a = am.first;
    if ((a.first == TANE_ACL_ID_USER && a.second == uid) ||
        (a.first == TANE_ACL_ID_GROUP && gids.count(a.second))) {
      found |= RightOf(am.second);
    }
  }
  for (int r : {TANE_ACL_RIGHT_NA, TANE_ACL_RIGHT_CUSTOM, TANE_ACL_RIGHT_RW, TANE_ACL_RIGHT_RO}) {
    if (found & r) return r;
  }
  return TANE_ACL_RIGHT_NONE;
}
