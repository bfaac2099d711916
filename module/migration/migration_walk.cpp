// The tree of one folder made to inherit from its root (post-order: children before their
// folder), the personal web folders of "homes", and the switch of the record to ACL mode.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "migration/migration_dir.h"
#include "migration/migration_handler.h"
#include "tane/share/attr.h"
#include "tane/fs/tree_walk.h"

using tane::ShareOwner;
using tane::TreeEntry;
using tane::TreeStep;
using tane::migration::SkippedByWalk;
using tane::module::ShareReadLog;

bool ShareMigrationHandler::ReplaceShare(const char* name) {
  if (!name) return false;
  ShareOwner share;
  if (!MREAD_SHARE(name, share, ShareReadLog::kPlatform)) return false;
  currentPath_ = share->szPath;
  return ReplaceTree(name, share->szPath, strcasecmp(share->szName.c_str(), "homes") == 0);
}

// The ACL of a walked entry: through its descriptor (folders), else on its name in its open
// folder, never followed (files are not opened).
int ShareMigrationHandler::SetEntryAcl(const TreeEntry& e, const TANE_ACL* acl) {
  return e.fd >= 0 ? TANEACLSet(e.path->c_str(), e.fd, acl) : TANEACLSetAt(e.dirFd, e.name, acl);
}

bool ShareMigrationHandler::SetInherit(const TreeEntry& e) {
  if (!inheritAcl_) {
    inheritAcl_.reset(TANEACLAlloc(0));
    if (!inheritAcl_) {
      MLOG_ERR("%s:%d TANEACLAlloc fail");
      return false;
    }
    inheritAcl_->flags = TANE_ACL_FLAG_INHERIT;
  }
  if (SetEntryAcl(e, inheritAcl_.get()) < 0) {
    MLOG_PLAT("%s:%d Failed to set acl of [%s][0x%04X %s:%d]", e.path->c_str());
    return false;
  }
  return true;
}

bool ShareMigrationHandler::ReplaceTree(const char* name, const std::string& path, bool homes) {
  const char* progressName = homes ? "homes" : name;
  tane::TreeVisitor visit;
  visit.before = [&](const TreeEntry& e) {
    if (e.depth > 0 && SkippedByWalk(e.name)) return TreeStep::kSkip;
    if (!S_ISDIR(e.st.st_mode) && !S_ISREG(e.st.st_mode)) {
      MLOG_ERR("%s:%d [%s] not dir or regular file. skip migration!", e.path->c_str());
      return TreeStep::kSkip;
    }
    const unsigned int webMask = homes ? GetPersonalWebPerm(e.name, e.depth) : 0;
    if (webMask == 0) return TreeStep::kEnter;
    return SetWebFolder(e, webMask) ? TreeStep::kSkip : TreeStep::kFail;
  };
  visit.after = [&](const TreeEntry& e) {
    if (e.depth > 0 && !SetInherit(e)) return false;  // the root keeps its ACL
    if (S_ISDIR(e.st.st_mode) && e.depth <= 1) UpdateProgress(progressName, *e.path);
    return true;
  };
  // Each folder is held open while it and its entries are changed; files are changed by
  // their name in it, never opened; nothing mounted inside is entered.
  tane::TreeFailure failure;
  if (tane::TreeWalk(path, tane::kTreeListingTypes | tane::kTreeSkipMounts | tane::kTreeSubvolumes,
                     visit, {}, nullptr, &failure) == 0)
    return true;
  if (failure.err != 0)
    MLOG_ERR("%s:%d Failed to read %s. reason: %s", failure.path.c_str(), strerror(failure.err));
  return false;
}

// A personal web folder (or a file of that name) of "homes": its own ACL, not descended into.
bool ShareMigrationHandler::SetWebFolder(const TreeEntry& e, unsigned int webMask) {
  if (S_ISDIR(e.st.st_mode) && !ChownAsParentDir(e))
    MLOG_ERR("%s:%d ChownAsParentDir [%s] fail", e.path->c_str());
  if (!AllocACLWebDefault(webMask)) {
    MLOG_ERR("%s:%d AllocACLWebDefault fail");
    return false;
  }
  if (!ModifyACLWebDefault(webMask)) {
    MLOG_ERR("%s:%d ModifyACLWebDefault fail");
    return false;
  }
  if (SetEntryAcl(e, webDefaultAcl_.get()) < 0) {
    MLOG_PLAT("%s:%d Failed to set acl of [%s][0x%04X %s:%d]", e.path->c_str());
    return false;
  }
  return true;
}

// The root is depth 0, so homes/a/www is depth 2 and homes/a/b/c/www is depth 4; homes/a/b/www, at
// depth 3, gets 0 and is walked as an ordinary folder.
unsigned int ShareMigrationHandler::GetPersonalWebPerm(const char* name, int depth) {
  if (!name || (depth != 2 && depth != 4)) return 0;
  if (strcasecmp(name, "photo") == 0 || strcasecmp(name, "blog") == 0) return TANE_ACL_MASK_RW;
  if (strcasecmp(name, "www") == 0) return TANE_ACL_MASK_RO;
  return 0;
}

// The folder's owner becomes its parent folder's, both through the walk's descriptors.
bool ShareMigrationHandler::ChownAsParentDir(const TreeEntry& e) {
  if (e.depth != 2 && e.depth != 4) return true;
  struct stat parent;
  if (fstat(e.dirFd, &parent) != 0 || !S_ISDIR(parent.st_mode)) return false;
  return fchown(e.fd, parent.st_uid, static_cast<gid_t>(-1)) == 0;
}

bool ShareMigrationHandler::AllocACLWebDefault(unsigned int mask) {
  if (webDefaultAcl_) return true;
  (void)mask;  // the masks are set by ModifyACLWebDefault before each use
  return TANEACLWebDirDefaultAclGet(webDefaultAcl_.addr()) == 0 && webDefaultAcl_;
}

bool ShareMigrationHandler::ModifyACLWebDefault(unsigned int mask) {
  if (!webDefaultAcl_) return false;
  // The same ACL object serves all web folders, so a "www" handled after a "photo" would keep
  // read-write masks if this were skipped.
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
