// Share records: one shared folder as stored by the platform. A record is obtained with
// TANEShareGet (or an enumeration) and always released with TANEShareFree (null accepted).
// Attribute accessors of later families (share_attr.h, ...) read and write the same record;
// TANEShareUpdate stores it.
#pragma once

#include <map>
#include <string>

#include "tane/base/list.h"
#include "tane/base/owners.h"

// The lock file of share changes (under the system root): the module's handlers hold it
// shared to read and exclusive to change a share's record or folder, the system check shared
// to report and exclusive to repair, so that no check compares what a handler is changing.
#define TANE_SHARE_LOCK "/tmp/sharelock"

// Status word bits (TANESHARE.fStatus); share_attr.h has their accessors.
enum : unsigned int {
  TANE_SHARE_ST_UNMOUNTED = 0x0001,        // an encrypted share that is locked
  TANE_SHARE_ST_ENCRYPTED = 0x0002,        // an encrypted share
  TANE_SHARE_ST_AUTO_DECRYPT = 0x0004,     // unlocked at start with its automatic-mount key
  TANE_SHARE_ST_SNAP_BLOCKED = 0x0008,     // snapshot actions are blocked
  TANE_SHARE_ST_RECYCLE = 0x0100,          // recycle bin on
  TANE_SHARE_ST_RECYCLE_ADMIN = 0x0200,    // recycle bin for administrators only
  TANE_SHARE_ST_HIDE_UNREADABLE = 0x0400,  // hide entries the user cannot read
  TANE_SHARE_ST_ACL = 0x0800,              // permissions live in an access-control list
  TANE_SHARE_ST_SNAP_BROWSE = 0x2000,      // "#snapshot" browsing on
  TANE_SHARE_ST_CLUSTER = 0x8000,          // a cluster share
  TANE_SHARE_ST_DELETING = 0x10000,        // being deleted: its data may be partly gone
  // Other names of two of the bits.
  TANE_SHARE_STATUS_ENCRYPTED = TANE_SHARE_ST_ENCRYPTED,
  TANE_SHARE_STATUS_ACL = TANE_SHARE_ST_ACL,
};

// Type mask bits of TANEShareEnum and TANEShareDBEnumTypeMatched (docs/platform.md).
enum : unsigned int {
  TANE_SHARE_TYPE_INTERNAL = 0x001,
  TANE_SHARE_TYPE_USB = 0x002,  // USB and SD-card volumes
  TANE_SHARE_TYPE_SATA = 0x004,
  TANE_SHARE_TYPE_COLD = 0x008,         // cold-storage volumes
  TANE_SHARE_TYPE_ENC = 0x100,          // encrypted shares
  TANE_SHARE_TYPE_DEC = 0x200,          // shares that are not encrypted
  TANE_SHARE_TYPE_CLUSTER = 0xC00,      // cluster shares are allowed (by either bit)
  TANE_SHARE_TYPE_CLUSTER_BIT = 0x800,  // one of the two cluster bits
};

struct _tag_TANESHARE {
  std::string szName;     // share name, as stored (normalised form)
  std::string szPath;     // the folder: <volume>/<name>
  std::string szVolPath;  // the volume the folder lives on
  std::string szComment;  // description
  std::string szNAList;   // no-access list, comma-separated; groups are "@name"
  std::string szRWList;   // read-write list
  std::string szROList;   // read-only list
  unsigned int fStatus = 0;
  std::string szUuid;  // stable identifier, made when the record is first stored
  // Further attributes by name ("browseable", "recycle_bin", ...), each family documents
  // the names it keeps. Stored with the record.
  std::map<std::string, std::string> attrs;
};
typedef _tag_TANESHARE TANESHARE;
typedef _tag_TANESHARE* PTANESHARE;

// Reads the share named name (compared without regard to case). Returns 0 and sets *share,
// or -1 with the error 0x1400 when there is no such share.
int TANEShareGet(const char* name, PTANESHARE* share);
void TANEShareFree(PTANESHARE share);
// Writes the record back (matched by its uuid, so a renamed record keeps its row).
// Returns 0 or -1.
int TANEShareUpdate(PTANESHARE share);
// Stores a new record (the caller has made the folder); fails with 0x1300 when the name
// exists. Fills szUuid when empty. Returns 0 or -1.
int TANEShareInsert(PTANESHARE share);
// Removes the record only. Returns 0 or -1 (0x1400 when absent).
int TANEShareRecordRemove(const char* name);

// Pushes the names of the shares whose type matches mask (TANEShareDBEnumTypeMatched
// returns 0) into *list, in enumeration order (by name, caseless). Returns the count or -1.
int TANEShareEnum(PKLIBSZLIST* list, unsigned int mask);

// The enumeration of KLIBShareEnum: callback(share, ctx) is called for every share in
// enumeration order; the names of shares for which it returns 0 are pushed into *list.
typedef int (*KLIBSHAREENUMCB)(PTANESHARE share, void* ctx);
struct KLIBSHAREENUMFILTER {
  KLIBSHAREENUMCB callback;
  void* ctx;
};
// Returns the number of names pushed, or -1.
int KLIBShareEnum(PKLIBSZLIST* list, const KLIBSHAREENUMFILTER* filter);

// 0 when share is of a type selected by mask, nonzero when not (see docs/platform.md for
// the meaning of the bits).
int TANEShareDBEnumTypeMatched(PTANESHARE share, unsigned int mask);

// Generic attribute access on a record (the named KLIBShare*Get/Set accessors use these).
const char* TANEShareAttrGet(PTANESHARE share, const char* key);  // null when unset
void TANEShareAttrSet(PTANESHARE share, const char* key, const char* value);

namespace tane {
using ShareOwner = Owner<TANESHARE, TANEShareFree>;
}  // namespace tane
