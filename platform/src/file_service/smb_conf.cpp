// The shares' part of Samba's configuration, written from the records: one section per
// folder that is offered, with its path, visibility, read-only state, the plain lists (or,
// in ACL mode, nothing: the kernel's ACL decides) and its VFS modules.

#include <strings.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file_service/file_service.h"
#include "share/share_store.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/file_service/file_service.h"
#include "tane/fs/fs.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/base/store.h"
#include "tane/base/testing.h"

namespace tane {
namespace file_service {
namespace {

// The name Samba maps the anonymous "ftp" entry of a list to: its guest account.
const char kGuestEntry[] = "ftp";
const char kGuestAccount[] = "nobody";

// One list of the record ("bob,@staff") as quoted items of a Samba list; an item Samba could
// not read back as itself is left out (valid users then leaves that account out too, so an
// item left out never grants anything). *guest is set when the list names "ftp".
std::vector<std::string> ListItems(const std::string& list, bool* guest) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    if (strcasecmp(item.c_str(), kGuestEntry) == 0) {
      if (guest) *guest = true;
      items.push_back(kGuestAccount);
      continue;
    }
    // Samba reads a leading "+" or "&" as a Unix or NIS group, which the record never meant.
    if (!ConfSafe(item) || item.find('"') != std::string::npos || item[0] == '+' || item[0] == '&')
      continue;
    items.push_back("\"" + item + "\"");
  }
  return items;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

void Line(std::string* out, const char* key, const std::string& value) {
  *out += "\t";
  *out += key;
  *out += " = ";
  *out += value;
  *out += "\n";
}

// True while a move of the share copies its data: clients may read it but not write.
bool BeingMoved(const TANESHARE& share) {
  store::Stmt q("SELECT 1 FROM share_moves WHERE uuid = ?1 AND phase = 'copying'");
  q.Bind(1, share.szUuid);
  return q.Step() || !q.ok();
}

// Read-only for a registration or a move; also when that cannot be read (never writable by
// a failure).
bool ReadOnly(TANESHARE* share) {
  int value = 0;
  if (KLIBShareIsReadOnlyGet(share, &value) != 0 || value) return true;
  return BeingMoved(*share);
}

// The plain lists: who may connect, who reads, who writes, who is refused.
void PlainLists(const TANESHARE& share, bool readOnly, std::string* out) {
  bool guest = false;
  std::vector<std::string> na = ListItems(share.szNAList, nullptr);
  std::vector<std::string> ro = ListItems(share.szROList, &guest);
  std::vector<std::string> rw = ListItems(share.szRWList, &guest);
  std::vector<std::string> valid = ro;
  valid.insert(valid.end(), rw.begin(), rw.end());
  if (valid.empty()) {
    Line(out, "available", "no");  // nobody may use it
    return;
  }
  Line(out, "valid users", Join(valid));
  // A write list grants writing even on a read-only share: there it becomes a read list.
  if (readOnly) {
    Line(out, "read list", Join(valid));
  } else {
    if (!ro.empty()) Line(out, "read list", Join(ro));
    if (!rw.empty()) Line(out, "write list", Join(rw));
  }
  if (!na.empty()) Line(out, "invalid users", Join(na));
  if (guest) Line(out, "guest ok", "yes");
}

// The VFS modules: the recycle bin, and the snapshots as previous versions.
void VfsObjects(const TANESHARE& share, std::string* out) {
  const bool recycle = share.fStatus & TANE_SHARE_ST_RECYCLE;
  // Snapshots of an encrypted share hold its cipher text: they are no previous versions.
  const std::string snapDir = share.szVolPath + "/@sharesnap/" + share.szName;
  // Offered on btrfs whether or not a snapshot exists yet, so that the first one needs no
  // reload.
  const bool snaps = !(share.fStatus & TANE_SHARE_ST_ENCRYPTED) &&
                     TANEGetFSType(share.szVolPath.c_str(), 0) == TANE_FS_BTRFS;
  std::string modules;
  if (recycle) modules = "recycle";
  if (snaps) modules += modules.empty() ? "shadow_copy2" : " shadow_copy2";
  if (modules.empty()) return;
  Line(out, "vfs objects", modules);
  if (recycle) {
    Line(out, "recycle:repository", "#recycle");
    Line(out, "recycle:keeptree", "yes");
    Line(out, "recycle:versions", "yes");
    Line(out, "recycle:exclude_dir", "#recycle");
  }
  if (snaps) {
    // The snapshots are "<volume>/@sharesnap/<name>/GMT+0000-YYYY.MM.DD-hh.mm.ss", each a
    // whole copy of the share's folder: the folder is the mount point the paths are taken
    // from, the snapshot folder an absolute snapdir, the names a time format in UTC.
    Line(out, "shadow:mountpoint", share.szPath);
    Line(out, "shadow:snapdir", snapDir);
    Line(out, "shadow:snapdirseverywhere", "no");
    Line(out, "shadow:crossmountpoints", "no");
    Line(out, "shadow:format", "GMT+0000-%Y.%m.%d-%H.%M.%S");
    Line(out, "shadow:localtime", "no");
    Line(out, "shadow:sort", "desc");
  }
}

// The section of one share; false (nothing written) when it is not offered.
bool Section(TANESHARE* share, bool paused, std::string* out) {
  if (share->fStatus & TANE_SHARE_ST_DELETING) return false;
  // A locked encrypted folder is not offered until it is unlocked.
  if ((share->fStatus & TANE_SHARE_ST_ENCRYPTED) && (share->fStatus & TANE_SHARE_ST_UNMOUNTED))
    return false;
  // A name or path Samba would not read back as itself is not offered at all.
  if (!SectionSafe(share->szName) || !ConfSafe(share->szPath) || !ConfSafe(share->szVolPath))
    return false;
  const bool readOnly = ReadOnly(share);
  *out += "\n[" + share->szName + "]\n";
  Line(out, "path", share->szPath);
  const std::string comment = SafeComment(share->szComment);
  if (!comment.empty()) Line(out, "comment", comment);
  int browseable = 1;
  KLIBShareBrowseableGet(share, &browseable);
  Line(out, "browseable", browseable ? "yes" : "no");
  Line(out, "hide unreadable", share->fStatus & TANE_SHARE_ST_HIDE_UNREADABLE ? "yes" : "no");
  Line(out, "read only", readOnly ? "yes" : "no");
  // What is made inside takes the folder's default ACL as it is.
  Line(out, "inherit acls", "yes");
  if (paused) Line(out, "available", "no");
  if (!(share->fStatus & TANE_SHARE_ST_ACL)) PlainLists(*share, readOnly, out);
  VfsObjects(*share, out);
  return true;
}

}  // namespace

bool NamesGuest(const std::string& list) {
  bool guest = false;
  ListItems(list, &guest);
  return guest;
}

bool BuildConf(std::string* text, const std::function<void(TANESHARE*)>& offered) {
  // While the file service is paused (service "smbd", any reason) no folder is available.
  store::Stmt pause("SELECT 1 FROM service_pauses WHERE service = ?1");
  pause.Bind(1, kServiceId);
  const bool paused = pause.Step();
  if (!pause.ok()) return false;
  std::string out =
      "# Written by the shared-folder service from its records; changes here are lost.\n";
  bool ok = share::ForEach([&](TANESHARE* share) {
    if (Section(share, paused, &out) && offered) offered(share);
    return true;
  });
  if (!ok) return false;
  *text = out;
  return true;
}

}  // namespace file_service
}  // namespace tane

int TANEFileServiceConfText(std::string* text) {
  TANE_FAULT_POINT("TANEFileServiceConfText");
  if (!text) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::ReadScope scope;
  return tane::file_service::BuildConf(text, nullptr) ? 0 : -1;
}
