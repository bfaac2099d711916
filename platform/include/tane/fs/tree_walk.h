// The one walker of folder trees: every copy (clone, move, transform, tanectl's template) and
// every walk over a folder's entries (the migration) goes through it.
//
// The walk holds a descriptor at every level: each entry is examined with
// fstatat(AT_SYMLINK_NOFOLLOW)/statx relative to its open folder, folders are opened with
// O_NOFOLLOW | O_DIRECTORY, regular files with O_NOFOLLOW | O_NONBLOCK and checked with fstat
// against what the listing's stat said (a FIFO or a link swapped in is refused, never
// waited on or followed). FIFOs, devices and sockets are never opened. An entry on another
// mount or device than the root (a folder or a file bind-mounted inside, a nested file
// system) is never entered: it is left out or the walk fails, as the flags say. Every
// listing, read and write error is answered.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace tane {

enum TreeFlags : unsigned {
  // Entries on another mount or device are left out; without it they fail the walk with
  // 0x9A00 (TANE_ERR_HAS_MOUNT).
  kTreeSkipMounts = 1u << 0,
  // The walk opens the regular files it meets (TreeEntry::fd); folders are always opened.
  kTreeOpenFiles = 1u << 1,
  // Copy: a file linked more than once inside the tree is linked as often in the copy.
  kTreeHardLinks = 1u << 2,
  // Copy: file data is first shared with the source (FICLONE) where the file system can.
  kTreeReflink = 1u << 3,
  // Copy: owner, times and extended attributes (the ACL among them) are copied; without it
  // only the mode is given, at creation (the umask applies).
  kTreeAttrs = 1u << 4,
  // Copy: refusals to keep an attribute (EPERM, EACCES, ENOTSUP on owner or extended
  // attributes) are skipped; without it they fail the copy.
  kTreeLenientAttrs = 1u << 5,
  // Copy: the btrfs properties ("btrfs." attributes) stay the destination's own.
  kTreeNoBtrfsProps = 1u << 6,
  // Copy: FIFOs and devices are made again with mknodat; without it they are left out.
  // Sockets are always left out (they belong to a running program, not to the data).
  kTreeSpecialFiles = 1u << 7,
  // Copy: the destination may hold entries already: what exists is kept (a folder that
  // exists is entered, any other entry of that name is left as it is).
  kTreeMerge = 1u << 8,
  // Copy: each new file is made no-copy-on-write (FS_NOCOW_FL) before its data.
  kTreeNoCow = 1u << 9,
  // A folder of another device on the root's own mount (a nested btrfs subvolume) is walked
  // as a folder of the tree; without it, it counts as another mount.
  kTreeSubvolumes = 1u << 10,
  // Walk: an entry the listing types as a regular file is handed on without being examined
  // (st has its type only, fd -1): for walks that change files relative to their open
  // folder without opening them. A file mounted there is known from the mount table read
  // when the walk starts. Not with kTreeOpenFiles.
  kTreeListingTypes = 1u << 11,
};

// One entry as the walk sees it. fd is the entry opened read-only (folders always, regular
// files with kTreeOpenFiles), else -1; st is its fstat when opened, else its lstat.
struct TreeEntry {
  int dirFd = -1;         // the open folder holding it (-1 for the root)
  const char* name = "";  // its name in that folder ("" for the root)
  int fd = -1;
  struct stat st {};
  const std::string* path = nullptr;  // root path + "/" + names, for messages and skip lists
  int depth = 0;                      // 0 the root, 1 its entries, ...
};

// What `before` answers: go on (a folder's entries are walked), leave this entry out (a
// folder is not entered, `after` is not called), or end the walk as failed (the error state
// is the visitor's).
enum class TreeStep { kEnter, kSkip, kFail };

struct TreeVisitor {
  std::function<TreeStep(const TreeEntry&)> before;
  // After a folder's entries (post-order) and after any other entry; false fails the walk.
  std::function<bool(const TreeEntry&)> after;
};

// A failure of a walk or a copy: the errno met (0 when a visitor failed it or it was
// stopped), whether it was on a copy's destination side, the source entry at which it failed.
struct TreeFailure {
  int err = 0;
  bool write = false;
  std::string path;
};

// Walks the folder root: before and after for the root and every entry below it (those of
// skip, absolute paths of folders, are left out). stop (may be null) ends the walk with
// 0x6400 when set. Returns 0, or -1 with the error state set (0x0E00 a listing, stat or open
// failed or an entry changed under the walk, 0x9A00 a mount inside without
// kTreeSkipMounts, 0x6400 stopped, or what a visitor set); failure (may be null) says where.
int TreeWalk(const std::string& root, unsigned flags, const TreeVisitor& visitor,
             const std::set<std::string>& skip = {}, const volatile sig_atomic_t* stop = nullptr,
             TreeFailure* failure = nullptr);

struct TreeCopyOptions {
  unsigned flags = 0;
  std::set<std::string> skip;  // absolute paths of folders below src not entered
  // Bytes of file data written since the previous call (a kept hard link counts its
  // file's size); called after every chunk, may be empty.
  std::function<void(uint64_t)> progress;
  const volatile sig_atomic_t* stop = nullptr;
};

// Copies what is inside folder src into the existing folder dst (empty unless kTreeMerge),
// then gives dst the attributes of src (with kTreeAttrs; not when merging). Returns 0, or -1
// with the error state set: 0x0B00 a write into dst failed, 0x0E00 reading src failed,
// 0x9A00, 0x6400 as for TreeWalk. failure (may be null) says where and why.
int TreeCopy(const std::string& src, const std::string& dst, const TreeCopyOptions& options,
             TreeFailure* failure = nullptr);

}  // namespace tane
