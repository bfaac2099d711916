// The rights of a folder as the kernel's POSIX ACL of its top folder, so that smbd (which
// acts as the connected user) and a local process of that user meet the same answer. Each
// account's right is the module's own (KLIBShareUserRightGet: the plain lists, or the
// stored ACL with deny before allow and through groups), resolved here into one named-user
// entry per account; the same entries form the folder's default ACL, so what is made inside
// inherits them.
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "file_service/file_service.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/fs/tree_walk.h"

namespace tane {
namespace file_service {
namespace {

const unsigned int kGuestUid = 65534;
const unsigned int kCustomRight = 8;

// The permission bits of a right: read-only reads and enters, read-write does everything,
// no access nothing. A custom right (read and write without deleting) cannot be said in
// POSIX, where writing a folder is also deleting in it: it is given as read-only, less
// than it says rather than more.
acl_perm_t PermsOf(int right) {
  switch (right) {
    case TANE_RIGHT_RW:
      return ACL_READ | ACL_WRITE | ACL_EXECUTE;
    case TANE_RIGHT_RO:
    case kCustomRight:
      return ACL_READ | ACL_EXECUTE;
    default:
      return 0;
  }
}

bool Add(acl_t* acl, acl_tag_t tag, const unsigned int* id, acl_perm_t perms) {
  acl_entry_t entry;
  acl_permset_t set;
  if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0) return false;
  if (id && acl_set_qualifier(entry, id) != 0) return false;
  if (acl_get_permset(entry, &set) != 0 || acl_clear_perms(set) != 0) return false;
  for (acl_perm_t p : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
    if ((perms & p) && acl_add_perm(set, p) != 0) return false;
  }
  return acl_set_permset(entry, set) == 0;
}

struct Entry {
  unsigned int uid;
  acl_perm_t perms;
};

const acl_perm_t kAll = ACL_READ | ACL_WRITE | ACL_EXECUTE;

// The ACL of the entries (the owner's bits as given, owning group and others nothing), each
// entry's bits within limit, or null.
acl_t Make(const std::vector<Entry>& entries, acl_perm_t owner = kAll, acl_perm_t limit = kAll) {
  acl_t acl = acl_init(static_cast<int>(entries.size()) + 4);
  if (!acl) return nullptr;
  bool ok = Add(&acl, ACL_USER_OBJ, nullptr, owner) && Add(&acl, ACL_GROUP_OBJ, nullptr, 0) &&
            Add(&acl, ACL_OTHER, nullptr, 0);
  for (const Entry& e : entries) {
    if (ok && (e.perms & limit)) ok = Add(&acl, ACL_USER, &e.uid, e.perms & limit);
  }
  ok = ok && Add(&acl, ACL_MASK, nullptr, limit) && acl_valid(acl) == 0;
  if (!ok) {
    acl_free(acl);
    return nullptr;
  }
  return acl;
}

// Sets the ACL of that type when the folder's differs (*changed then set). False with errno
// set.
bool SetIfChanged(const std::string& path, acl_type_t type, acl_t want, bool* changed) {
  acl_t now = acl_get_file(path.c_str(), type);
  if (now) {
    const bool same = acl_cmp(now, want) == 0;
    acl_free(now);
    if (same) return true;
  }
  *changed = true;
  return acl_set_file(path.c_str(), type, want) == 0;
}

// Gives every entry below the folder what its default ACL gives what is made there now:
// folders the same access and default ACL, files the entries' read and write bits (and
// execute where the owner has it). The tree walker sets each entry through a descriptor of
// itself, never follows a link and does not enter other file systems mounted inside. False
// when an entry could not be set; the walk goes on.
bool Propagate(const std::string& top, const std::vector<Entry>& entries, acl_t folderAcl) {
  bool ok = true;
  int firstErr = 0;  // the errno of the first entry that could not be set
  const auto note = [&](bool set) {
    if (!set && firstErr == 0) firstErr = errno;
    ok = set && ok;
  };
  TreeVisitor visit;
  visit.before = [&](const TreeEntry& e) {
    if (e.depth == 0) return TreeStep::kEnter;
    if (e.fd < 0) return TreeStep::kSkip;  // FIFOs, devices, sockets, links
    const std::string self = "/proc/self/fd/" + std::to_string(e.fd);
    if (S_ISDIR(e.st.st_mode)) {
      note(acl_set_file(self.c_str(), ACL_TYPE_ACCESS, folderAcl) == 0 &&
           acl_set_file(self.c_str(), ACL_TYPE_DEFAULT, folderAcl) == 0);
      return TreeStep::kEnter;
    }
    if (!S_ISREG(e.st.st_mode)) return TreeStep::kSkip;
    const acl_perm_t owner = ((e.st.st_mode >> 6) & 4 ? ACL_READ : 0) |
                             ((e.st.st_mode >> 6) & 2 ? ACL_WRITE : 0) |
                             ((e.st.st_mode >> 6) & 1 ? ACL_EXECUTE : 0);
    acl_t fileAcl = Make(entries, owner, (owner & ACL_EXECUTE) ? kAll : ACL_READ | ACL_WRITE);
    note(fileAcl && acl_set_fd(e.fd, fileAcl) == 0);
    if (fileAcl) acl_free(fileAcl);
    return TreeStep::kEnter;
  };
  visit.after = [](const TreeEntry&) { return true; };
  TreeFailure failure;
  if (TreeWalk(top, kTreeSkipMounts | kTreeOpenFiles, visit, {}, nullptr, &failure) != 0) {
    ok = false;
    if (firstErr == 0) firstErr = failure.err ? failure.err : EIO;
  }
  if (!ok) errno = firstErr;
  return ok;
}

// The guest's right on a plain share: its "ftp" entry, no access first.
int GuestRight(const TANESHARE& share) {
  if (share.fStatus & TANE_SHARE_ST_ACL || NamesGuest(share.szNAList)) return TANE_RIGHT_NONE;
  if (NamesGuest(share.szRWList)) return TANE_RIGHT_RW;
  return NamesGuest(share.szROList) ? TANE_RIGHT_RO : TANE_RIGHT_NONE;
}

}  // namespace

bool MirrorRights(TANESHARE* share, const std::vector<Account>& users) {
  std::vector<Entry> entries;
  for (const Account& u : users) {
    const int right = KLIBShareUserRightGet(u.name.c_str(), share);
    if (right < 0) return false;
    entries.push_back({u.id, PermsOf(right)});
  }
  entries.push_back({kGuestUid, PermsOf(GuestRight(*share))});
  acl_t acl = Make(entries);
  if (!acl) {
    KLIBCErrSet(TANE_ERR_ACL_WRITE);
    return false;
  }
  bool changed = false;
  bool ok = SetIfChanged(share->szPath, ACL_TYPE_ACCESS, acl, &changed) &&
            SetIfChanged(share->szPath, ACL_TYPE_DEFAULT, acl, &changed);
  // A change of rights reaches what the folder holds already, as it reaches what is made.
  if (ok && changed) {
    ok = Propagate(share->szPath, entries, acl);
  }
  acl_free(acl);
  // A folder that cannot be written now (the source of a move, read-only while it is
  // copied) keeps the ACL it has.
  if (!ok && errno == EROFS) return true;
  if (!ok) KLIBCErrSet(errno == ENOTSUP ? TANE_ERR_ACL_UNSUPPORTED_HERE : TANE_ERR_ACL_WRITE);
  return ok;
}

}  // namespace file_service
}  // namespace tane
