// Entries of an ACL (allocation, append, removal by template, the text form), the size limit
// of the stored form, archive bits, and the default lists of shares and personal web folders.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tane/share/acl.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane/account/user_enum.h"

namespace {

// Header 16 bytes and 16 bytes per entry (acl_xattr.cpp): 250 entries are 4016 bytes, which
// fit one 4 KiB file-system block together with the attribute's own headers (ext4 keeps an
// attribute within one block; btrfs within one leaf).
constexpr int kMaxEntries = 250;

bool SameEntry(const TANE_ACE& a, const TANE_ACE& b) {
  return a.idType == b.idType && a.id == b.id && a.mask == b.mask && a.inherit == b.inherit &&
         (a.allow != 0) == (b.allow != 0);
}

// A whole unsigned number in C notation ("0x7FF", "6"); false for anything else.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
  // strtoul itself takes a sign and negates into the unsigned range, so a signed text has to be
  // refused before the call.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  // strtoul reports overflow through errno and does not clear it, so a leftover value would refuse
  // a good number.
  errno = 0;
  unsigned long v = strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Keeps empty fields, since the caller counts them: "owner::allow:6:0" gives owner, an empty part,
// allow, 6 and 0.
std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t colon = text.find(':', at);
    parts.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return parts;
}

bool CaselessEq(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

TANE_ACE* TANEACLAceAlloc() {
  TANE_FAULT_POINT_RET("TANEACLAceAlloc", nullptr);
  TANE_ACE* ace = new (std::nothrow) TANE_ACE;
  if (!ace) KLIBCErrSet(TANE_ERR_ACE_ALLOC);
  return ace;
}

void TANEACLAceFree(TANE_ACE* ace) { delete ace; }

// Copies the entry into the list and, on success alone, deletes the caller's one, so ace must come
// from TANEACLAceAlloc and not be used afterwards. On -1 the caller still owns it.
int TANEACLAceAppend(TANE_ACL* acl, TANE_ACE* ace) {
  TANE_FAULT_POINT("TANEACLAceAppend");
  if (!acl || !ace) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  try {
    acl->aces.push_back(*ace);
  } catch (const std::bad_alloc&) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  // nAce mirrors the size of aces; code that changes the list has to renew it.
  acl->nAce = static_cast<int>(acl->aces.size());
  delete ace;
  return 0;
}

// Zero fields of the template match anything, and the others must be equal. allow has no such
// wildcard, because 0 there means deny: a template with only mask 6 and allow 1 removes the allow
// entries whose mask is exactly 6. Returns how many were removed.
int TANEACLAceRemove(TANE_ACL* acl, const TANE_ACE* tmpl, int flags) {
  TANE_FAULT_POINT("TANEACLAceRemove");
  if (!acl || !tmpl) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // With these four fields zero the whole list is emptied, whatever allow holds.
  const bool any = tmpl->idType || tmpl->id || tmpl->mask || tmpl->inherit;
  size_t kept = 0;
  const size_t before = acl->aces.size();
  for (size_t i = 0; i < before; ++i) {
    const TANE_ACE& e = acl->aces[i];
    bool match =
        !any ||
        ((!tmpl->idType || e.idType == tmpl->idType) && (!tmpl->id || e.id == tmpl->id) &&
         (!tmpl->mask || e.mask == tmpl->mask) && (!tmpl->inherit || e.inherit == tmpl->inherit) &&
         ((e.allow != 0) == (tmpl->allow != 0)));
    // Packs the kept entries to the front; kept never passes i, so no unread entry is overwritten.
    if (!match) acl->aces[kept++] = e;
  }
  acl->aces.resize(kept);
  acl->nAce = static_cast<int>(kept);
  return static_cast<int>(before - kept);
}

// Parses type:name:allow|deny:mask:inherit, with the keywords in any letter case.
// "everyone::allow:0x7FF:6" gives mask 2047 and inherit 6. *ace is written only once the whole
// text has passed, so a failure leaves it as it was.
int TANEACLAceFromStr(int format, const char* text, TANE_ACE* ace) {
  TANE_FAULT_POINT("TANEACLAceFromStr");
  if (format != 1 || !text || !ace) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  std::vector<std::string> p = SplitColons(text);
  unsigned long mask = 0, inherit = 0;
  // The maxima match the types that mask and inherit are cast to below, so the casts lose nothing.
  if (p.size() != 5 || !ParseNumber(p[3], 0xFFFFFFFFul, &mask) ||
      !ParseNumber(p[4], 0xFFFFul, &inherit)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  int allow;
  if (CaselessEq(p[2], "allow")) {
    allow = 1;
  } else if (CaselessEq(p[2], "deny")) {
    allow = 0;
  } else {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  TANE_ACE e;
  if (CaselessEq(p[0], "user") || CaselessEq(p[0], "group")) {
    const bool user = CaselessEq(p[0], "user");
    if (p[1].empty()) {
      KLIBCErrSet(TANE_ERR_BAD_PARAM);
      return -1;
    }
    unsigned int id = 0;
    if ((user ? TANEUserGet(p[1].c_str(), &id) : TANEGroupGet(p[1].c_str(), &id)) < 0) return -1;
    e.idType = user ? TANE_ACL_ID_USER : TANE_ACL_ID_GROUP;
    e.id = id;
  } else if ((CaselessEq(p[0], "owner") || CaselessEq(p[0], "everyone")) && p[1].empty()) {
    e.idType = CaselessEq(p[0], "owner") ? TANE_ACL_ID_OWNER : TANE_ACL_ID_EVERYONE;
  } else {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  e.mask = static_cast<unsigned int>(mask);
  e.inherit = static_cast<unsigned short>(inherit);
  e.allow = allow;
  *ace = e;
  return 0;
}

// Appending does not check this limit; Encodable in acl_xattr.cpp does, before an ACL is stored.
int TANEACLGetMaxACECount() { return kMaxEntries; }

// Derives the bits from the stored ACL: one from its flag word, the other when at least one entry
// is not marked inherited.
int TANEACLArchiveGet(const char* path, int fd, unsigned int* bits) {
  TANE_FAULT_POINT("TANEACLArchiveGet");
  if (!path || !bits) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  TANE_ACL* acl = nullptr;
  if (TANEACLGet(path, fd, 1, &acl) < 0) return -1;
  unsigned int b = 0;
  if (acl->flags & TANE_ACL_FLAG_INHERIT) b |= TANE_ACL_ARCHIVE_INHERIT;
  for (const TANE_ACE& e : acl->aces) {
    if (!(e.inherit & TANE_ACL_INHERITED)) b |= TANE_ACL_ARCHIVE_OWN;
  }
  TANEACLFree(acl);
  *bits = b;
  return 0;
}

// Appends the entries of a comma-separated setting that acl does not hold yet and returns how many
// it added. With an empty acl, "everyone::allow:6:0,,everyone::allow:0x6:0" adds one: the gap is
// skipped and the second entry equals the first after parsing.
int TANEShareDefaultAclGet(const char* name, TANE_ACL* acl, int flags) {
  TANE_FAULT_POINT("TANEShareDefaultAclGet");
  if (!name || !acl) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  const std::string setting = TaneConf().Def("share_default_acl", "");
  int added = 0;
  size_t at = 0;
  while (at < setting.size()) {
    size_t comma = setting.find(',', at);
    std::string text =
        setting.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? setting.size() : comma + 1;
    if (text.empty()) continue;
    TANE_ACE e;
    if (TANEACLAceFromStr(1, text.c_str(), &e) < 0) return -1;
    bool held = false;
    for (const TANE_ACE& have : acl->aces) held = held || SameEntry(have, e);
    if (held) continue;
    acl->aces.push_back(e);
    acl->nAce = static_cast<int>(acl->aces.size());
    ++added;
  }
  return added;
}

int TANEACLWebDirDefaultAclGet(TANE_ACL** out) {
  TANE_FAULT_POINT("TANEACLWebDirDefaultAclGet");
  if (!out) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  TANE_ACL* acl = TANEACLAlloc(1);
  if (!acl) return -1;
  TANE_ACE e;
  e.idType = TANE_ACL_ID_EVERYONE;
  e.mask = TANE_ACL_MASK_RO;
  e.inherit = TANE_ACL_INHERIT_DEFAULT;
  e.allow = 1;
  acl->flags = 0;
  acl->aces.push_back(e);
  acl->nAce = 1;
  *out = acl;
  return 0;
}

// Compares the whole name with its letter case, so "@eadir" and "@tmp2" do not match; a null name
// gives 0.
int TANEEAIsVetoFile(const char* name) {
  if (!name) return 0;
  static const char* const kVeto[] = {".", "..", "@eaDir", "@tmp", ".tane.ea"};
  for (const char* v : kVeto) {
    if (strcmp(name, v) == 0) return 1;
  }
  return 0;
}
