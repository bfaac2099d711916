// The root ACL of one folder: built from the root's ACL (or nothing), the platform's default
// entries, the site rules and the record's three name lists, and written to the root.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "migration/migration_handler.h"
#include "tane/base/root.h"
#include "tane/share/attr.h"
#include "tane/account/user_enum.h"

using tane::AclOwner;
using tane::ListOwner;
using tane::ShareOwner;
using tane::module::ShareReadLog;

namespace {

// Builds the new root ACL of one folder in memory and writes it only after the steps before have
// succeeded. ConvertShare drives the work: StartingRootACL supplies the ACL, DefaultACLReset
// empties it of an old default, and the default entries, the site rules and the NA, RW and RO
// lists are then added to the same object. The fresh flag travels along and decides whether the
// lists are turned into entries outright or weighed against the entries already there. The
// counting functions at the end apply the same account rules for the check without touching an
// ACL.
constexpr const char* kRuleFile = "/usr/tane/etc/private/migrate_share.conf";
constexpr const char* kNoAcl = "none";  // the kept form of a root that had no ACL
constexpr int kListNA = 4, kListRW = 2, kListRO = 1;
constexpr int kNameMax = 493;

// The kept form of an ACL: "<flag word>;<id type>,<id>,<mask>,<inheritance>,<allow>;..."
// (hexadecimal numbers).
std::string KeepText(const TANE_ACL& acl) {
  // Large enough for the longest piece: five separators and five numbers of at most eight digits
  // each. Flags 1 with one allowing entry of id type 16, id 1025, mask 0x3ff and inheritance 6
  // give "1;10,401,3ff,6,1".
  char buf[64];
  snprintf(buf, sizeof(buf), "%x", acl.flags);
  std::string text = buf;
  for (const TANE_ACE& e : acl.aces) {
    snprintf(buf, sizeof(buf), ";%x,%x,%x,%x,%x", static_cast<unsigned>(e.idType), e.id, e.mask,
             static_cast<unsigned>(e.inherit), static_cast<unsigned>(e.allow ? 1 : 0));
    text += buf;
  }
  return text;
}

// Reverse of KeepText. The whole text must parse: a missing flag word, a short entry or anything
// left at the end gives false. The entries read up to then stay in acl, so the caller has to
// discard it on false.
bool ReadKept(const std::string& text, TANE_ACL* acl) {
  const char* p = text.c_str();
  char* end = nullptr;
  acl->flags = static_cast<unsigned int>(strtoul(p, &end, 16));
  if (end == p) return false;
  acl->aces.clear();
  p = end;
  while (*p == ';') {
    unsigned long f[5];
    ++p;
    for (int i = 0; i < 5; ++i) {
      // Each field after the first needs its comma: in "1;10,401" the third field meets the end of
      // the text and the form is refused.
      if (i > 0 && *p++ != ',') return false;
      f[i] = strtoul(p, &end, 16);
      if (end == p) return false;
      p = end;
    }
    TANE_ACE e;
    e.idType = static_cast<int>(f[0]);
    e.id = static_cast<unsigned int>(f[1]);
    e.mask = static_cast<unsigned int>(f[2]);
    e.inherit = static_cast<unsigned short>(f[3]);
    e.allow = f[4] ? 1 : 0;
    acl->aces.push_back(e);
  }
  acl->nAce = static_cast<int>(acl->aces.size());
  return *p == '\0';
}

// A rule line without its line end ("\n", "\r\n"); a final line without one is kept whole.
std::string WithoutLineEnd(std::string line) {
  // The order matters: the "\r" of "\r\n" is last only once the "\n" is gone.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool ShareMigrationHandler::ConvertShare(const char* name) {
  if (!name) return false;
  // Cleared before the first return, so that a folder which is already converted, and answers true
  // below, does not pass for one whose root was written in this call.
  built_ = false;
  ShareOwner share;
  if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
  int win = 0;
  if (KLIBShareIsWinShareGet(share.get(), &win) < 0) return false;
  if (win) return true;
  AclOwner acl;
  bool fresh = false;
  const bool kept = TANEShareAttrGet(share.get(), kPrevAclAttr) != nullptr;
  if (!StartingRootACL(share.get(), acl.addr(), &fresh)) return false;
  // Taken before the steps below change acl. Taken later, it would hold entries of the conversion,
  // and a repeated run would add them a second time.
  const std::string keepText = fresh && !acl->nAce ? kNoAcl : KeepText(*acl.get());
  if (!DefaultACLReset(acl.get(), &fresh)) return false;
  if (TANEShareDefaultAclGet(name, acl.get(), 0) < 0) return false;
  if (!ConvertCustomRule(name, acl.get())) return false;
  const std::string na = share->szNAList, rw = share->szRWList, ro = share->szROList;
  // Defaults and site rules are already in acl, and NA goes before RW and RO. On an existing ACL,
  // an administrator in both NA and RW is therefore found denied when the RW list is reached, and
  // gets no allowing entry.
  if (!ConvertNameList(na.c_str(), kListNA, acl.get(), fresh) ||
      !ConvertNameList(rw.c_str(), kListRW, acl.get(), fresh) ||
      !ConvertNameList(ro.c_str(), kListRO, acl.get(), fresh))
    return false;
  // The root as it was is kept before it is first overwritten: a run after a kill starts
  // from it again instead of from a half-converted root.
  // The record is read again for this write so that a list change made since (permission
  // changes take no share lock) is kept; the switch then finds it and builds the root again.
  if (!kept) {
    ShareOwner fresher;
    if (!MREAD_SHARE(name, fresher, ShareReadLog::kPlatform)) return false;
    TANEShareAttrSet(fresher.get(), kPrevAclAttr, keepText.c_str());
    if (TANEShareUpdate(fresher.get()) < 0) {
      MLOG_PLAT("%s:%d Failed to keep the ACL of [%s][0x%04X %s:%d]", share->szPath.c_str());
      return false;
    }
  }
  if (TANEACLSet(share->szPath.c_str(), -1, acl.get()) < 0) {
    MLOG_PLAT("%s:%d Failed to set acl of [%s][0x%04X %s:%d]", share->szPath.c_str());
    return false;
  }
  built_ = true;
  builtNA_ = na;
  builtRW_ = rw;
  builtRO_ = ro;
  return true;
}

// On true the caller owns *acl, whichever source it came from; a kept copy that cannot be read
// fails the folder instead of falling back to the root's present ACL, which may be half converted.
bool ShareMigrationHandler::StartingRootACL(PTANESHARE share, TANE_ACL** acl, bool* fresh) {
  const char* kept = TANEShareAttrGet(share, kPrevAclAttr);
  if (!kept) return ExtractPathACL(share->szPath.c_str(), acl, fresh);
  AclOwner start(TANEACLAlloc(0));
  if (!start) {
    MLOG_ERR("%s:%d TANEACLAlloc fail");
    return false;
  }
  // Compared first because "none" does not start with a hexadecimal digit, so ReadKept would
  // report it as damaged.
  if (strcmp(kept, kNoAcl) == 0) {
    *fresh = true;
  } else if (ReadKept(kept, start.get())) {
    *fresh = false;
  } else {
    MLOG_ERR("%s:%d kept ACL of [%s] is damaged", share->szName.c_str());
    return false;
  }
  *acl = start.release();
  return true;
}

// Sets fresh when the root has no ACL, with an empty one allocated for the caller to fill;
// otherwise *acl is the ACL read from the path.
bool ShareMigrationHandler::ExtractPathACL(const char* path, TANE_ACL** acl, bool* fresh) {
  if (!path || !acl || !fresh) {
    MLOG_ERR("%s:%d bad parameter");
    return false;
  }
  const int has = TANEACLIsSupport(path, -1, 2);
  if (has < 0) {
    // Unknown is neither: taken as a real ACL it would cost list members their entries.
    MLOG_PLAT("%s:%d Get [%s] ACL fail[0x%04X %s:%d]", path);
    return false;
  }
  if (has == 0) {
    *acl = TANEACLAlloc(0);
    if (!*acl) {
      MLOG_ERR("%s:%d TANEACLAlloc fail");
      return false;
    }
    *fresh = true;
    return true;
  }
  if (TANEACLGet(path, -1, 1, acl) < 0) {
    MLOG_PLAT("%s:%d Get [%s] ACL fail[0x%04X %s:%d]", path);
    return false;
  }
  *fresh = false;
  return true;
}

// True for exactly two entries that match the two templates, in either order. Both templates must
// be hit: two copies of the "everyone" entry mark only the first one and give false.
bool ShareMigrationHandler::IsOldShareDefaultACL(const TANE_ACL* acl) {
  if (!acl || acl->nAce != 2 || acl->aces.size() != 2) return false;
  struct Template {
    int idType;
    long long id;  // -1: any
    unsigned int mask;
    unsigned short inherit;
    int allow;
  };
  static const Template kTemplates[2] = {
      {TANE_ACL_ID_EVERYONE, -1, 0x3FF, TANE_ACL_INHERIT_DEFAULT, 1},
      {TANE_ACL_ID_USER, 1025, TANE_ACL_MASK_ALL, TANE_ACL_INHERIT_DEFAULT, 0},
  };
  bool marked[2] = {false, false};
  for (const TANE_ACE& e : acl->aces) {
    int hit = -1;
    for (int t = 0; t < 2 && hit < 0; ++t) {
      const Template& m = kTemplates[t];
      if (e.idType == m.idType && (m.id < 0 || e.id == m.id) && e.mask == m.mask &&
          e.inherit == m.inherit && (e.allow != 0) == (m.allow != 0))
        hit = t;
    }
    if (hit < 0) break;
    marked[hit] = true;
  }
  return marked[0] && marked[1];
}

// An ACL that is just the old default says nothing about single accounts, so it is treated as no
// ACL: with fresh set, non-administrators in the lists get entries too. An ACL that differs leaves
// both arguments unchanged.
bool ShareMigrationHandler::DefaultACLReset(TANE_ACL* acl, bool* fresh) {
  if (!IsOldShareDefaultACL(acl)) return true;
  *fresh = true;
  TANE_ACE all;
  all.allow = 0;
  if (TANEACLAceRemove(acl, &all, 0) < 0) {
    MLOG_ERR("%s:%d failed to remove ace, errno=[%X]", (unsigned)KLIBCErrGet());
    return false;
  }
  return true;
}

bool ShareMigrationHandler::ConvertCustomRule(const char* name, TANE_ACL* acl) {
  FILE* file = fopen(tane::RootPath(kRuleFile).c_str(), "re");
  if (!file) return true;  // no site rules
  char* buf = nullptr;
  size_t cap = 0;
  bool ok = true;
  // getline reuses and enlarges the one buffer, which is why it is freed once, after the loop.
  while (ok && getline(&buf, &cap, file) >= 0) {
    const std::string line = WithoutLineEnd(buf);
    const size_t colon = line.find(':');
    // Only the first colon splits the line, so a rule may contain colons itself. "docs:" has its
    // colon at 4 and size 5, so 4 + 1 >= 5 and the line is skipped as having no rule.
    if (colon == std::string::npos || colon + 1 >= line.size()) continue;
    if (KLIBCUnicodeUTF8StrCaseCmp(line.substr(0, colon).c_str(), name) != 0) continue;
    const std::string rule = line.substr(colon + 1);
    // The entry is freed here only when parsing or appending fails; once appended it is left to
    // acl.
    TANE_ACE* ace = TANEACLAceAlloc();
    if (!ace || TANEACLAceFromStr(1, rule.c_str(), ace) < 0) {
      MLOG_ERR("%s:%d TANEACLAceFromStr [%s] fail", rule.c_str());
      TANEACLAceFree(ace);
      ok = false;
    } else if (TANEACLAceAppend(acl, ace) < 0) {
      MLOG_PLAT("%s:%d TANEACLAceAppend Fail[0x%04X %s:%d]");
      TANEACLAceFree(ace);
      ok = false;
    }
  }
  free(buf);
  fclose(file);
  return ok;
}

// Stops at the first name that fails, with the entries of earlier names already in acl;
// ConvertShare then gives up before anything is written, so the partial result is dropped.
bool ShareMigrationHandler::ConvertNameList(const char* names, int kind, TANE_ACL* acl,
                                            bool fresh) {
  if (!names || !acl) {
    MLOG_ERR("%s:%d bad parameter");
    return false;
  }
  ListOwner list(KLIBCSzListAlloc(1024));
  if (!list) {
    MLOG_ERR("%s:%d KLIBCSzListAlloc failed, taneerr=0x%04X\n", (unsigned)KLIBCErrGet());
    return false;
  }
  if (KLIBCStrSep(names, ",", list.addr()) < 0) {
    MLOG_ERR("%s:%d KLIBCStrSep %s failed [%X]", names, (unsigned)KLIBCErrGet());
    return false;
  }
  for (int i = 0; i < list->nItem; ++i) {
    const char* entry = KLIBCSzListGet(list.get(), i);
    if (!entry) continue;
    unsigned int id = 0;
    int idType;
    bool admin;
    const bool group = entry[0] == '@';
    if ((group ? TANEGroupGet(entry + 1, &id) : TANEUserGet(entry, &id)) < 0) {
      if (KLIBCErrGet() == TANE_ERR_NOT_FOUND) continue;  // a deleted account: skipped
      // Any other failure would drop the account's right: the folder fails instead.
      MLOG_PLAT("%s:%d Failed to get id of [%s][0x%04X %s:%d]", entry);
      return false;
    }
    // Asked for every list, although only RW and RO on an existing ACL use the answer. A failed
    // query thus fails the folder even where the result would not matter.
    int adminAnswer = group ? TANEGroupIsAdminGroup(entry + 1) : KLIBGroupIsAdminGroupMem(entry, 1);
    if (adminAnswer < 0) {
      MLOG_PLAT("%s:%d Failed to check administrator [%s][0x%04X %s:%d]", entry);
      return false;
    }
    admin = adminAnswer == 1;
    idType = group ? TANE_ACL_ID_GROUP : TANE_ACL_ID_USER;
    bool ok;
    switch (kind) {
      case kListNA:
        ok = ConvertShareNA(id, idType, acl, fresh);
        break;
      case kListRW:
        ok = ConvertShareRW(id, idType, acl, fresh, admin);
        break;
      case kListRO:
        ok = ConvertShareRO(id, idType, acl, fresh, admin);
        break;
      default:
        ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

bool ShareMigrationHandler::AppendAce(TANE_ACL* acl, unsigned int id, int idType, unsigned int mask,
                                      int allow) {
  TANE_ACE* ace = TANEACLAceAlloc();
  if (!ace) {
    MLOG_ERR("%s:%d Failed to alloc ace, errno = %m");
    KLIBCErrSet(TANE_ERR_ACE_ALLOC);
    return false;
  }
  ace->idType = idType;
  ace->id = id;
  ace->mask = mask;
  ace->inherit = TANE_ACL_INHERIT_DEFAULT;
  ace->allow = allow;
  // A successful append hands the entry over to acl; only a refused one is still ours to free.
  if (TANEACLAceAppend(acl, ace) < 0) {
    MLOG_PLAT("%s:%d  Failed to append ace into acl. [0x%04X %s:%d]");
    TANEACLAceFree(ace);
    return false;
  }
  return true;
}

// Adds a full denial. On an existing ACL it is left out only if the account's own entries deny
// everything and allow nothing; a partial denial, or a single allowed bit, still leads to a new
// entry.
bool ShareMigrationHandler::ConvertShareNA(unsigned int id, int idType, TANE_ACL* acl, bool fresh) {
  if (!fresh) {
    unsigned int allow = 0, deny = 0;
    if (!GetACLPerm(id, idType, acl, &allow, &deny)) return false;
    if (allow == 0 && deny == TANE_ACL_MASK_ALL) return true;  // denied already
  }
  return AppendAce(acl, id, idType, TANE_ACL_MASK_ALL, 0);
}

// On a fresh ACL each account gets an allowing entry. On an existing one only an administrator
// can, and only if no own entry allows anything yet and the RW bits are not all denied: an
// administrator with even one allowed bit keeps what is there.
bool ShareMigrationHandler::ConvertShareRW(unsigned int id, int idType, TANE_ACL* acl, bool fresh,
                                           bool admin) {
  if (!fresh) {
    if (!admin) return true;  // the existing ACL decides for non-administrators
    unsigned int allow = 0, deny = 0;
    if (!GetACLPerm(id, idType, acl, &allow, &deny)) return false;
    if (allow != 0 || (deny & TANE_ACL_MASK_RW) == TANE_ACL_MASK_RW) return true;
  }
  return AppendAce(acl, id, idType, TANE_ACL_MASK_RW, 1);
}

// Differs from ConvertShareRW for non-administrators on an existing ACL: their own allowing
// entries are cut down to the RO bits, and no entry is added if they have none.
bool ShareMigrationHandler::ConvertShareRO(unsigned int id, int idType, TANE_ACL* acl, bool fresh,
                                           bool admin) {
  if (!fresh) {
    if (!admin) return FilterROPerm(id, idType, acl);
    unsigned int allow = 0, deny = 0;
    if (!GetACLPerm(id, idType, acl, &allow, &deny)) return false;
    if (allow != 0 || (deny & TANE_ACL_MASK_RO) == TANE_ACL_MASK_RO) return true;
  }
  return AppendAce(acl, id, idType, TANE_ACL_MASK_RO, 1);
}

namespace {
// Whether entry e is one of (id, idType) for the lookups: own entries only; kinds with bit 1
// or 3 of the id type carry no id.
bool EntryOf(const TANE_ACE& e, unsigned int id, int idType) {
  if (e.inherit & TANE_ACL_INHERITED) return false;
  if (e.idType != idType) return false;
  return (idType & (TANE_ACL_ID_OWNER | TANE_ACL_ID_EVERYONE)) != 0 || e.id == id;
}
}  // namespace

// Compacts the entries in place, with kept never ahead of i. If the second of three is an allowing
// entry without any RO bit, it is skipped, the third moves to slot 1 and the size becomes 2.
// Denying entries keep their mask, and nAce must follow the new size.
bool ShareMigrationHandler::FilterROPerm(unsigned int id, int idType, TANE_ACL* acl) {
  if (!acl) return false;
  size_t kept = 0;
  for (size_t i = 0; i < acl->aces.size(); ++i) {
    TANE_ACE e = acl->aces[i];
    if (EntryOf(e, id, idType)) {
      if (e.allow) {
        e.mask &= TANE_ACL_MASK_RO;
        if (e.mask == 0) continue;
      } else if (e.mask == 0) {
        continue;
      }
    }
    acl->aces[kept++] = e;
  }
  acl->aces.resize(kept);
  acl->nAce = static_cast<int>(kept);
  return true;
}

// Adds up the account's own entries in list order. Rights that come through a group or "everyone"
// are not seen when a user is looked up. The results are ORed in, so callers must start both at 0.
// A denial holds back only later allowances: deny 0x1 then allow 0x3 gives allow 0x2, while the
// reverse order gives allow 0x3 and deny 0x1.
bool ShareMigrationHandler::GetACLPerm(unsigned int id, int idType, const TANE_ACL* acl,
                                       unsigned int* allow, unsigned int* deny) {
  if (!acl || !allow || !deny) return false;
  for (const TANE_ACE& e : acl->aces) {
    if (!EntryOf(e, id, idType)) continue;
    if (e.allow) {
      *allow |= e.mask & ~*deny;
    } else {
      *deny |= e.mask;
    }
  }
  return true;
}

namespace {
// Counts the names of a comma-separated list that count(name) accepts; -1 when the list
// cannot be split.
template <typename Count>
int CountNames(const char* names, Count count) {
  ListOwner list(KLIBCSzListAlloc(1024));
  if (!list) {
    MLOG_ERR("%s:%d KLIBCSzListAlloc failed, taneerr=0x%04X\n", (unsigned)KLIBCErrGet());
    return -1;
  }
  // A null list counts as an empty one.
  if (KLIBCStrSep(names ? names : "", ",", list.addr()) < 0) {
    MLOG_ERR("%s:%d KLIBCStrSep %s failed [%X]", names ? names : "", (unsigned)KLIBCErrGet());
    return -1;
  }
  int n = 0;
  for (int i = 0; i < list->nItem; ++i) {
    const char* entry = KLIBCSzListGet(list.get(), i);
    const int counted = entry ? count(entry) : 0;
    // One account that cannot be checked spoils the whole count; skipping it could let a folder
    // pass that exceeds the limit.
    if (counted < 0) return -1;
    n += counted;
  }
  return n;
}

// 1 for an account that exists, 0 for one that does not, -1 when that cannot be told.
int ValidName(const char* entry) {
  int found;
  if (entry[0] == '@') {
    unsigned int gid = 0;
    found = TANEGroupGet(entry + 1, &gid);
  } else {
    char real[kNameMax];
    found = KLIBUserRealNameGet(entry, real, sizeof(real));
  }
  if (found == 0) return 1;
  // The same split as in ConvertNameList: a missing account is left out, while any other error is
  // reported as a failure.
  return KLIBCErrGet() == TANE_ERR_NOT_FOUND ? 0 : -1;
}
}  // namespace

int ShareMigrationHandler::CountValidName(const char* names) {
  return CountNames(names, ValidName);
}

// A name that is missing or cannot be checked returns its 0 or -1 before the administrator
// question is asked.
int ShareMigrationHandler::CountValidAdmin(const char* names) {
  return CountNames(names, [](const char* entry) {
    const int valid = ValidName(entry);
    if (valid <= 0) return valid;
    const int admin =
        entry[0] == '@' ? TANEGroupIsAdminGroup(entry + 1) : KLIBGroupIsAdminGroupMem(entry, 1);
    return admin < 0 ? -1 : (admin == 1 ? 1 : 0);
  });
}
