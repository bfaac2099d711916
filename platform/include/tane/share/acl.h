// Access-control lists, kept in an extended attribute of each file and folder. An entry
// (ACE) has an id type (1 user, 4 group), an id, a permission mask, 16-bit inheritance
// flags and an allow flag; an entry appended to a list belongs to the list.
#pragma once

#include <vector>

#include "tane/base/list.h"
#include "tane/base/owners.h"

struct _tag_TANE_ACE_ {
  int idType = 0;
  unsigned int id = 0;
  unsigned int mask = 0;
  unsigned short inherit = 0;
  int allow = 1;
};
typedef _tag_TANE_ACE_ TANE_ACE;

struct _tag_TANE_ACL_ {
  int nAce = 0;            // entry count
  unsigned int flags = 0;  // flag word
  std::vector<TANE_ACE> aces;
};
typedef _tag_TANE_ACL_ TANE_ACL;

// A new empty list (n: expected entries); null with the error state set on failure.
TANE_ACL* TANEACLAlloc(int n);
void TANEACLFree(TANE_ACL* acl);

// ---- permission masks ----------------------------------------------------------------
// Bits of an entry's mask.
enum : unsigned int {
  TANE_ACL_READ_DATA = 0x0001,    // read files, list folders
  TANE_ACL_WRITE_DATA = 0x0002,   // write files, create files
  TANE_ACL_EXECUTE = 0x0004,      // run files, traverse folders
  TANE_ACL_APPEND_DATA = 0x0008,  // append, create folders
  TANE_ACL_READ_XATTR = 0x0010,
  TANE_ACL_READ_ATTR = 0x0020,
  TANE_ACL_READ_ACL = 0x0040,
  TANE_ACL_WRITE_XATTR = 0x0080,
  TANE_ACL_WRITE_ATTR = 0x0100,
  TANE_ACL_DELETE = 0x0200,
  TANE_ACL_DELETE_CHILD = 0x0400,
  TANE_ACL_WRITE_ACL = 0x0800,
  TANE_ACL_WRITE_OWNER = 0x1000,
};
// The masks of the plain rights: no access is a deny entry of TANE_ACL_MASK_ALL, read-write
// an allow entry of TANE_ACL_MASK_RW, read-only an allow entry of TANE_ACL_MASK_RO. The
// custom right written by TANEShareSetAcl is an allow entry of TANE_ACL_MASK_CUSTOM (read and
// write without deleting); any other combination also reads back as custom.
enum : unsigned int {
  TANE_ACL_MASK_ALL = 0x1FFF,
  TANE_ACL_MASK_RW = 0x07FF,
  TANE_ACL_MASK_RO = 0x0075,
  TANE_ACL_MASK_CUSTOM = 0x007F,
};
// Id types and inheritance flags.
enum : int {
  TANE_ACL_ID_USER = 1,
  TANE_ACL_ID_OWNER = 2,
  TANE_ACL_ID_GROUP = 4,
  TANE_ACL_ID_EVERYONE = 8
};
enum : unsigned short {
  TANE_ACL_INHERITED = 0x1,     // copied from the parent folder: ignored by the lookups
  TANE_ACL_FILE_INHERIT = 0x2,  // files below inherit the entry
  TANE_ACL_DIR_INHERIT = 0x4,   // folders below inherit the entry
  TANE_ACL_INHERIT_DEFAULT = 0x6,
};
// ACL flag word: 1 means the list takes its entries from the parent folder.
enum : unsigned int { TANE_ACL_FLAG_INHERIT = 0x1 };
// Rights of TANEShareSetAcl, TANEShareGetGroupsAclEx.
enum : int {
  TANE_ACL_RIGHT_NONE = 0,
  TANE_ACL_RIGHT_RO = 1,
  TANE_ACL_RIGHT_RW = 2,
  TANE_ACL_RIGHT_NA = 4,
  TANE_ACL_RIGHT_CUSTOM = 8,
};

// ---- ACLs on files and folders ---------------------------------------------------------
// The ACL of a file or folder is kept in its extended attribute "user.tane.acl" (a
// versioned binary form, docs/platform.md). fd -1: path names the file; an open descriptor
// of it (a tree walk's, never O_PATH) is used instead of path by TANEACLIsSupport,
// TANEACLGet, TANEACLSet and TANEACLArchiveGet (path then only names it).

// flags 1: 1 when path can hold an ACL (its file system keeps user extended attributes),
// 0 when not. flags 2: 1 when path carries an ACL of its own, 0 when not. -1 when path
// cannot be examined. A link is examined itself, never its target.
int TANEACLIsSupport(const char* path, int fd, int flags);
// Reads the ACL of path into a new *acl (an empty list when path has none). flags is
// reserved (1). Returns 0, or -1 (0xD900 when path cannot hold an ACL, 0x0E00 when the stored
// form is damaged or path cannot be read).
int TANEACLGet(const char* path, int fd, int flags, TANE_ACL** acl);
// Writes acl to path itself (a link is not followed). Returns 0, or -1 (0xD900 when path
// cannot hold an ACL, 0xEF00 when writing fails, 0x0D00 beyond TANEACLGetMaxACECount).
// Tests can slow it down: TANETestAnswer("TANEACLSet.delay_us", microseconds) per call.
int TANEACLSet(const char* path, int fd, const TANE_ACL* acl);
// As TANEACLSet, on the entry name of the open folder dirFd; name is never followed and no
// other path is resolved (setxattrat; where the kernel lacks it, a descriptor of the entry,
// opened only when it is a file or folder). A link or a special file there: 0xEF00. Its
// fault point is TANEACLSet's.
int TANEACLSetAt(int dirFd, const char* name, const TANE_ACL* acl);
// 1 when path carries an ACL, 0 when not, -1 when it cannot be examined.
int TANEACLIsApply(const char* path);

// ---- share ACLs ----------------------------------------------------------------------
// Share record (share.h).
struct _tag_TANESHARE;

// Turns the ACL of the share's folder into four lists of names (users bare, groups "@name"):
// read-only, read-write, no-access and custom, in entry order. An account is classified by
// its own entries that are not inherited (deny mask and allow mask): a deny of every bit and
// no allow is no access, an allow of exactly the read-write or read-only mask with no deny is
// read-write or read-only, anything else is custom. Entries of ids that no longer name an
// account are left out. Returns 0, or -1 (0xD900 when the folder cannot hold an ACL).
int TANEShareListAcl(_tag_TANESHARE* share, PKLIBSZLIST* ro, PKLIBSZLIST* rw, PKLIBSZLIST* na,
                     PKLIBSZLIST* custom);
// Replaces the entries of one account (idType 1 user, 4 group; name without "@") in the ACL
// of the share's folder with the entry of right (TANE_ACL_RIGHT_*; 0 removes them). Returns
// 0, or -1 (0x1500 unknown account, 0x0D00 bad right, 0xD900 no ACL support, 0xEF00 write
// failed).
int TANEShareSetAcl(_tag_TANESHARE* share, int idType, const char* name, int right);
// The right (TANE_ACL_RIGHT_*) that the groups named in groups (caseless) get from the ACL of
// the share's folder: no access if any group has it, else custom, else read-write, else
// read-only, else 0. name (the user or share the question is for) is informative. Returns
// the right, or -1.
int TANEShareGetGroupsAclEx(_tag_TANESHARE* share, PKLIBSZLIST groups, const char* name);
// The right user has from the ACL of the share's folder: the entries (not inherited) of the
// user and of the groups it belongs to, each account classified as TANEShareListAcl does;
// no access wins over custom, custom over read-write, read-write over read-only. Returns the
// right (TANE_ACL_RIGHT_*; 0 when no entry applies, also for a name that is no user), or -1.
int TANEShareUserAclRight(_tag_TANESHARE* share, const char* user);

// ---- entries, limits and defaults used by the conversion of plain lists --------------------
// A new entry (all fields zero, allow 1), or null with 0x0200 set. Released with
// TANEACLAceFree unless TANEACLAceAppend took it.
TANE_ACE* TANEACLAceAlloc();
void TANEACLAceFree(TANE_ACE* ace);
// Appends ace at the end of acl; on success the entry belongs to the list (the caller no
// longer frees it). Returns 0, or -1 (0x0D00 bad argument, 0x0100 no memory).
int TANEACLAceAppend(TANE_ACL* acl, TANE_ACE* ace);
// Removes every entry that matches tmpl in each of its non-zero fields (id type, id, mask,
// inheritance; allow is compared when some other field is set); an all-zero template
// removes every entry. flags is reserved (0). Returns the number removed, or -1.
int TANEACLAceRemove(TANE_ACL* acl, const TANE_ACE* tmpl, int flags);
// Parses one entry of the text form (format 1) into *ace:
//   <kind>:<name>:<allow|deny>:<mask>:<inheritance>
// kind "user" or "group" (name an account, resolved to its id), "owner" or "everyone" (name
// empty); mask and inheritance in C notation (0x7FF, 6). Kinds and the allow word are
// caseless. Returns 0, or -1 (0x0D00 malformed, 0x1500 no such account).
int TANEACLAceFromStr(int format, const char* text, TANE_ACE* ace);
// The most entries an ACL may hold: its stored form (4016 bytes) fits one 4 KiB file-system
// block with the attribute's headers (250).
// TANEACLSet refuses a longer list with 0x0D00.
int TANEACLGetMaxACECount();
// The archive bits of path's stored ACL: TANE_ACL_ARCHIVE_INHERIT when its flag word
// inherits, TANE_ACL_ARCHIVE_OWN when it has entries that are not inherited (0 when path has
// no ACL). The link itself is examined, never its target. Returns 0, or -1.
enum : unsigned int { TANE_ACL_ARCHIVE_INHERIT = 0x1, TANE_ACL_ARCHIVE_OWN = 0x8 };
int TANEACLArchiveGet(const char* path, int fd, unsigned int* bits);
// Adds to acl the default entries for the share named name: the entries (text form,
// separated by ",") of the setting "share_default_acl" of the system configuration; none
// when unset. An entry the list holds already (same id type, id, mask, inheritance and
// allow) is not added again. flags is reserved (0). Returns the number added, or -1.
int TANEShareDefaultAclGet(const char* name, TANE_ACL* acl, int flags);
// A new ACL for a personal web folder: flag word 0 (it does not take entries from its
// parent) and one allow entry for everyone, mask TANE_ACL_MASK_RO, inheritance 6. Returns 0
// and sets *acl, or -1.
int TANEACLWebDirDefaultAclGet(TANE_ACL** acl);
// 1 when a walk over a folder must leave the entry named name alone: ".", "..", and the
// platform's own entries "@eaDir", "@tmp", ".tane.ea"; 0 otherwise.
int TANEEAIsVetoFile(const char* name);

namespace tane {
using AclOwner = Owner<TANE_ACL, TANEACLFree>;
}  // namespace tane
