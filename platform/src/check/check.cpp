// TANESystemCheck: records against folders, and the store's integrity.
#include "tane/share/record.h"
#include "tane/check/check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "check/check_tasks.h"
#include "crypto/enc_internal.h"
#include "fs/mount_table.h"
#include "share/share_store.h"
#include "share/share_folder.h"
#include "share/share_path.h"
#include "base/dirs.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/file_lock.h"
#include "tane/crypto/keystore_move.h"
#include "tane/base/list.h"
#include "tane/base/root.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"
#include "tane/fs/volume.h"

namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in dir ("." and ".." left out); false when it cannot be read.
bool Entries(const std::string& dir, std::vector<std::string>* out) {
  tane::UniqueDir d(opendir(dir.c_str()));
  if (!d) return false;
  while (dirent* e = readdir(d.get())) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out->push_back(n);
  }
  return true;
}

// True when dir holds nothing but what gocryptfs -init writes (nothing at all when plainOnly);
// an init killed before its rename leaves "gocryptfs.conf.tmp".
bool HoldsNoData(const std::string& dir, bool plainOnly) {
  std::vector<std::string> names;
  if (!Entries(dir, &names)) return false;
  for (const std::string& n : names) {
    if (plainOnly || (n != "gocryptfs.conf" && n != "gocryptfs.diriv" && n != "gocryptfs.conf.tmp"))
      return false;
  }
  return true;
}

// The share lock of the creating and deleting methods, waited for up to ten seconds.
class ShareLock {
 public:
  explicit ShareLock(bool exclusive) {
    lock_.Lock(tane::RootPath(TANE_SHARE_LOCK), exclusive, tane::kLockWaitMs);
  }
  bool held() const { return lock_.held(); }

 private:
  tane::FileLock lock_;
};

// Deletes the share's record and folder as the delete method does.
// REQUIRES: the share lock (TANE_SHARE_LOCK) held exclusive (ShareLock).
bool DeleteShare(const std::string& name) {
  PKLIBSZLIST list = KLIBCSzListAlloc(1);
  PKLIBCMRESULT result = nullptr;
  bool ok = list && KLIBCSzListPush(&list, name.c_str()) > 0 &&
            TANEShareDelete(list, 1, &result) == 0 &&
            KLIBCMResultGetCoreErrorByIndex(result, 0) == 0;
  KLIBCMResultFree(result);
  KLIBCSzListFree(list);
  return ok;
}

struct Checker {
  int repair;
  std::vector<TANECHECKFINDING>* out;
  int left = 0;

  void Add(int kind, const std::string& name, const std::string& path, bool fixable,
           bool (*fix)(const std::string&, const std::string&), const char* why) {
    TANECHECKFINDING f;
    f.kind = kind;
    f.name = name;
    f.path = path;
    // A record without its folder is no leftover of a crash (a create makes the folder
    // before the record, a delete marks the record first): only a full repair drops it.
    // An unknown view may belong to a task that outlived a restart: the start-up only
    // reports it too.
    const int needs = kind == TANE_CHECK_NO_FOLDER || kind == TANE_CHECK_STRAY_MOUNT
                          ? TANE_CHECK_REPAIR_ALL
                          : TANE_CHECK_REPAIR_CRASH;
    if (fixable && repair < needs) {
      f.detail = "left for tanectl system check --repair";
    } else if (fixable) {
      f.repaired = fix(name, path);
      if (!f.repaired) f.detail = "repair failed";
    } else if (!fixable) {
      f.detail = why;
    }
    if (!f.repaired) ++left;
    out->push_back(f);
  }
};

// The check of tasks adds its findings through this (all mended at TANE_CHECK_REPAIR_CRASH).
void AddTaskFinding(void* checker, int kind, const std::string& name, const std::string& path,
                    tane::check::FixFn fix) {
  static_cast<Checker*>(checker)->Add(kind, name, path, true, fix, "");
}

bool FixKeyStoreMove(const std::string&, const std::string&) {
  return TANEShareKeyStoreMoveRecover(nullptr) >= 0;
}

bool FixByDelete(const std::string& name, const std::string&) { return DeleteShare(name); }
bool FixByRemove(const std::string&, const std::string& path) {
  return tane::sharefs::RemoveFolder(path) == 0;
}

bool FixByUnmount(const std::string&, const std::string& path) {
  // Lazily: a view whose cipher folder is gone answers nothing, and its daemon ends when it
  // is unmounted.
  return umount2(path.c_str(), MNT_DETACH) == 0;
}

// Encrypted views mounted directly on a volume's folder that no encrypted record accounts for.
// The mount table says what is mounted: a dead view is no directory to the other checks.
// A view left mounted keeps its folder and cipher folder out of the folder checks (paths).
void CheckMounts(Checker* c, const std::vector<std::string>& vols,
                 const std::set<std::string>& views, std::set<std::string>* paths) {
  std::vector<tane::fs::MountEntry> table;
  if (!tane::fs::ReadMountTable(&table)) return;
  for (const tane::fs::MountEntry& e : table) {
    if (e.fsType != "fuse.gocryptfs" || views.count(e.mountPoint)) continue;
    for (const std::string& vol : vols) {
      const std::string v = tane::fs::CanonicalPath(vol);
      if (e.mountPoint.size() > v.size() + 1 &&
          e.mountPoint.compare(0, v.size() + 1, v + "/") == 0 &&
          e.mountPoint.find('/', v.size() + 1) == std::string::npos) {
        const std::string name = e.mountPoint.substr(v.size() + 1);
        c->Add(TANE_CHECK_STRAY_MOUNT, name, e.mountPoint, true, FixByUnmount, "");
        if (!c->out->back().repaired) {
          paths->insert(vol + "/" + name);
          paths->insert(vol + "/@" + name + "@");
        }
      }
    }
  }
}

// One record against its folders. Folders of an absent volume (an unplugged disk) are not
// judged.
void CheckRecord(Checker* c, const TANESHARE& s) {
  if (s.fStatus & TANE_SHARE_ST_DELETING) {
    c->Add(TANE_CHECK_DELETING, s.szName, s.szPath, true, FixByDelete, "");
    return;
  }
  if (!IsDir(s.szVolPath)) return;
  const bool encrypted = (s.fStatus & TANE_SHARE_ST_ENCRYPTED) != 0;
  const std::string data = encrypted ? tane::sharefs::CipherPath(s.szPath) : s.szPath;
  if (!tane::PathExists(data)) {
    // What is gone is gone: the record no longer stands for any data.
    c->Add(TANE_CHECK_NO_FOLDER, s.szName, data, true, FixByDelete, "");
  } else if (encrypted && !tane::PathExists(data + "/gocryptfs.conf")) {
    // Whoever mounted it first would set its password.
    c->Add(TANE_CHECK_CIPHER_UNINIT, s.szName, data, HoldsNoData(data, true), FixByDelete,
           "the cipher folder holds files");
  }
}

// The folders of one volume that no record accounts for. The volume's own folders
// (@sharesnap, @sharebin), the file system's lost+found and anything not a directory are
// left alone.
void CheckVolume(Checker* c, const std::string& vol, const std::set<std::string>& paths) {
  std::vector<std::string> names;
  if (!Entries(vol, &names)) return;
  for (const std::string& n : names) {
    const std::string path = vol + "/" + n;
    if (!IsDir(path) || paths.count(path) || n == "lost+found") continue;
    if (n.size() > 2 && n.front() == '@' && n.back() == '@') {
      c->Add(TANE_CHECK_CIPHER_NO_RECORD, n.substr(1, n.size() - 2), path, HoldsNoData(path, false),
             FixByRemove, "the folder holds data");
    } else if (n.front() != '@') {
      c->Add(TANE_CHECK_NO_RECORD, n, path, HoldsNoData(path, true), FixByRemove,
             "the folder holds data");
    }
  }
}

bool FixByRemovingKey(const std::string& uuid, const std::string&) {
  tane::store::Stmt q("DELETE FROM share_automount_keys WHERE uuid = ?1");
  q.Bind(1, uuid);
  return q.Run();
}

// Automatic-mount keys whose share record is gone (a deletion before keys went with it).
bool CheckKeys(Checker* c, const std::vector<TANESHARE>& shares) {
  std::set<std::string> uuids;
  for (const TANESHARE& s : shares) uuids.insert(s.szUuid);
  std::vector<std::string> orphans;
  tane::store::Stmt q("SELECT uuid FROM share_automount_keys ORDER BY uuid");
  while (q.Step())
    if (!uuids.count(q.Text(0))) orphans.push_back(q.Text(0));
  if (!q.ok()) return false;
  for (const std::string& uuid : orphans)
    c->Add(TANE_CHECK_KEY_NO_RECORD, uuid, tane::RootPath("/var/lib/tane/tane.db"), true,
           FixByRemovingKey, "");
  return true;
}

}  // namespace

int TANESystemCheck(int repair, std::vector<TANECHECKFINDING>* findings) {
  TANE_FAULT_POINT("TANESystemCheck");
  if (!findings) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  ShareLock lock(repair != TANE_CHECK_REPORT);
  if (!lock.held()) {
    KLIBCErrSet(TANE_ERR_LOCKED);
    return -1;
  }
  Checker c{repair, findings};
  {
    tane::store::Stmt q("PRAGMA integrity_check");
    std::string answer;
    while (q.Step()) answer += (answer.empty() ? "" : "; ") + q.Text(0);
    if (!q.ok()) return -1;
    if (answer != "ok") {
      c.Add(TANE_CHECK_STORE, "", tane::RootPath("/var/lib/tane/tane.db"), false, nullptr,
            answer.c_str());
      return c.left;  // records of a damaged store are not judged
    }
  }
  std::vector<TANESHARE> shares;
  if (!tane::share::ForEach([&](TANESHARE* s) {
        shares.push_back(*s);
        return true;
      })) {
    return -1;
  }
  std::set<std::string> paths, views;
  for (const TANESHARE& s : shares) {
    paths.insert(s.szPath);
    if (s.fStatus & TANE_SHARE_ST_ENCRYPTED) {
      paths.insert(tane::sharefs::CipherPath(s.szPath));
      views.insert(tane::fs::CanonicalPath(s.szPath));
    }
  }
  PKLIBSZLIST list = KLIBCSzListAlloc(16);
  if (!list || TANEVolumeEnum(&list) < 0) {
    KLIBCSzListFree(list);
    return -1;
  }
  std::vector<std::string> vols;
  for (int i = 0; i < list->nItem; ++i) {
    if (const char* v = KLIBCSzListGet(list, i)) vols.push_back(v);
  }
  KLIBCSzListFree(list);
  // A mount left going on by a killed request is judged once it has ended.
  tane::enc::WaitForOrphanMounts(vols);
  // Tasks a kill left half done first: what they finish or undo is then judged as it is.
  if (!tane::check::CheckTaskNotes(&c, AddTaskFinding, &paths)) return -1;
  // Stray views next: what lies below them is not the volume's.
  CheckMounts(&c, vols, views, &paths);
  for (const TANESHARE& s : shares) CheckRecord(&c, s);
  for (const std::string& v : vols) {
    CheckVolume(&c, v, paths);
    tane::check::CheckVolumeLeftovers(&c, AddTaskFinding, v, paths);
  }
  // The key stores' folders: the system location, and a share's folder.
  std::vector<std::string> storeFolders{tane::RootPath("/usr/tane/etc/.encrypt")};
  for (const TANESHARE& s : shares) storeFolders.push_back(s.szPath);
  tane::check::CheckKeyStoreLeftovers(&c, AddTaskFinding, storeFolders);
  if (!CheckKeys(&c, shares)) return -1;
  std::string storeFrom, storeTo;
  if (TANEShareKeyStoreMoveLeft(&storeFrom, &storeTo))
    c.Add(TANE_CHECK_KEYSTORE_MOVE, storeTo, storeFrom, true, FixKeyStoreMove, "");
  KLIBCErrClear();
  return c.left;
}

const char* TANESystemCheckKindName(int kind) {
  switch (kind) {
    case TANE_CHECK_STORE:
      return "store";
    case TANE_CHECK_DELETING:
      return "deleting";
    case TANE_CHECK_NO_FOLDER:
      return "record-without-folder";
    case TANE_CHECK_CIPHER_UNINIT:
      return "cipher-uninitialised";
    case TANE_CHECK_NO_RECORD:
      return "folder-without-record";
    case TANE_CHECK_CIPHER_NO_RECORD:
      return "cipher-without-record";
    case TANE_CHECK_STRAY_MOUNT:
      return "stray-mount";
    case TANE_CHECK_KEY_NO_RECORD:
      return "key-without-record";
    case TANE_CHECK_TASK_UNFINISHED:
      return "task-unfinished";
    case TANE_CHECK_TASK_LEFTOVER:
      return "task-leftover";
    case TANE_CHECK_KEYSTORE_MOVE:
      return "keystore-move";
    default:
      return "unknown";
  }
}
