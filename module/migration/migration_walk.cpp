// The tree of one folder made to inherit from its root (post-order: children before their
// folder), the personal web folders of "homes", and the switch of the record to ACL mode.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "migration/migration_dir.h"
#include "migration/migration_handler.h"
#include "tane/share_attr.h"

using tane::ShareOwner;
using tane::migration::ForEachEntry;
using tane::migration::kTypeDir;
using tane::migration::kTypeFile;
using tane::module::ShareReadLog;

bool ShareMigrationHandler::ReplaceShare(const char* name) {
  if (!name) return false;
  ShareOwner share;
  if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
  currentPath_ = share->szPath;
  if (strcasecmp(share->szName.c_str(), "homes") == 0)
    return RecursiveReplaceHomes(name, share->szPath, kTypeDir, 0);
  return RecursiveReplace(name, share->szPath, kTypeDir, 0);
}

bool ShareMigrationHandler::SetInherit(const std::string& path) {
  if (!inheritAcl_) {
    inheritAcl_.reset(TANEACLAlloc(0));
    if (!inheritAcl_) {
      MLOG_ERR("%s:%d TANEACLAlloc fail");
      return false;
    }
    inheritAcl_->flags = TANE_ACL_FLAG_INHERIT;
  }
  if (TANEACLSet(path.c_str(), -1, inheritAcl_.get()) < 0) {
    MLOG_PLAT("%s:%d Failed to set acl of [%s][0x%04X %s:%d]", path.c_str());
    return false;
  }
  return true;
}

bool ShareMigrationHandler::ReplaceBelow(
    const std::string& path, int type, int depth, const char* progressName,
    const std::function<bool(const char*, const std::string&, int)>& step) {
  if (type == kTypeDir) {
    std::string child = path;
    const bool walked = ForEachEntry(path, [&](const char* entry, int entryType) {
      child.resize(path.size());
      child += '/';
      child += entry;
      return step(entry, child, entryType);
    });
    if (!walked) return false;
  } else if (type != kTypeFile) {
    MLOG_ERR("%s:%d [%s] not dir or regular file. skip migration!", path.c_str());
    return true;
  }
  if (depth > 0 && !SetInherit(path)) return false;  // the root keeps the ACL just built
  if (type == kTypeDir && depth <= 1) UpdateProgress(progressName, path);
  return true;
}

bool ShareMigrationHandler::RecursiveReplace(const char* name, const std::string& path, int type,
                                             int depth) {
  if (!name) return false;
  return ReplaceBelow(path, type, depth, name, [&](const char*, const std::string& child, int t) {
    return RecursiveReplace(name, child, t, depth + 1);
  });
}

bool ShareMigrationHandler::RecursiveReplaceHomes(const char* name, const std::string& path,
                                                  int type, int depth) {
  if (!name) return false;
  const unsigned int webMask = GetPersonalWebPerm(name, depth);
  if (webMask != 0 && (type == kTypeDir || type == kTypeFile)) {
    // A personal web folder (or a file of that name): its own ACL, not descended into.
    if (type == kTypeDir && !ChownAsParentDir(path, depth))
      MLOG_ERR("%s:%d ChownAsParentDir [%s] fail", path.c_str());
    if (!AllocACLWebDefault(webMask)) {
      MLOG_ERR("%s:%d AllocACLWebDefault fail");
      return false;
    }
    if (!ModifyACLWebDefault(webMask)) {
      MLOG_ERR("%s:%d ModifyACLWebDefault fail");
      return false;
    }
    if (depth > 0 && TANEACLSet(path.c_str(), -1, webDefaultAcl_.get()) < 0) {
      MLOG_PLAT("%s:%d Failed to set acl of [%s][0x%04X %s:%d]", path.c_str());
      return false;
    }
    return true;
  }
  return ReplaceBelow(path, type, depth, "homes",
                      [&](const char* entry, const std::string& child, int t) {
                        return RecursiveReplaceHomes(entry, child, t, depth + 1);
                      });
}

unsigned int ShareMigrationHandler::GetPersonalWebPerm(const char* name, int depth) {
  if (!name || (depth != 2 && depth != 4)) return 0;
  if (strcasecmp(name, "photo") == 0 || strcasecmp(name, "blog") == 0) return TANE_ACL_MASK_RW;
  if (strcasecmp(name, "www") == 0) return TANE_ACL_MASK_RO;
  return 0;
}

bool ShareMigrationHandler::ChownAsParentDir(const std::string& path, int depth) {
  if (depth != 2 && depth != 4) return true;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat parent;
  if (lstat(path.substr(0, slash).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) return false;
  return lchown(path.c_str(), parent.st_uid, static_cast<gid_t>(-1)) == 0;
}

bool ShareMigrationHandler::AllocACLWebDefault(unsigned int mask) {
  if (webDefaultAcl_) return true;
  (void)mask;  // the masks are set by ModifyACLWebDefault before each use
  return TANEACLWebDirDefaultAclGet(webDefaultAcl_.addr()) == 0 && webDefaultAcl_;
}

bool ShareMigrationHandler::ModifyACLWebDefault(unsigned int mask) {
  if (!webDefaultAcl_) return false;
  for (TANE_ACE& e : webDefaultAcl_->aces) e.mask = mask;
  return true;
}

bool ShareMigrationHandler::SetShareStatus(const char* name) {
  if (!name) return false;
  // A list changed since the root was built (a permission change in between) is built
  // again, so that the switch, which empties the lists, loses none of it.
  for (int attempt = 0;; ++attempt) {
    ShareOwner share;
    if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
    // The tree walked is the folder's: a folder moved meanwhile is not switched (a run
    // again converts it where it is).
    if (!currentPath_.empty() && share->szPath != currentPath_) {
      MLOG_ERR("%s:%d share [%s] moved during its conversion", name);
      return false;
    }
    const bool changed =
        built_ && !(share->fStatus & TANE_SHARE_ST_ACL) &&
        (share->szNAList != builtNA_ || share->szRWList != builtRW_ || share->szROList != builtRO_);
    if (changed) {
      if (attempt >= 3) {
        MLOG_ERR("%s:%d permissions of [%s] keep changing", name);
        return false;
      }
      share.reset();
      if (!ConvertShare(name)) return false;
      continue;
    }
    if (KLIBShareIsWinShareSet(share.get(), 1) < 0 || KLIBShareACLStatusSet(share.get(), 1) < 0 ||
        KLIBShareIsSkipSmbPermSet(share.get(), 1) < 0)
      return false;
    if (KLIBSharePrivListSet(share.get(), "", "", "") < 0) {
      MLOG_PLAT("%s:%d KLIBSharePrivListSet fail. [0x%04X %s:%d]");
      return false;
    }
    share->attrs.erase(kPrevAclAttr);
    return TANEShareUpdate(share.get()) >= 0;  // the one write that switches the folder
  }
}
