// The walk itself, shared by TreeWalk and TreeCopy: one open folder per level, every entry
// examined relative to it.
#pragma once

#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tane/fs/tree_walk.h"

namespace tane {
namespace tree {

class Walker {
 public:
  Walker(unsigned flags, const TreeVisitor& visitor, const std::set<std::string>& skip,
         const volatile sig_atomic_t* stop)
      : flags_(flags), visitor_(visitor), skip_(skip), stop_(stop) {}

  // 0, or -1 with the error state set; err() is the errno of a failure the walk met itself
  // (0 when the visitor failed it or it was stopped).
  int Run(const std::string& root);
  int err() const { return err_; }
  const std::string& failedAt() const { return failedAt_; }

 private:
  bool Fail(int code, int err, const std::string& path);
  bool Stopped(const std::string& path);
  struct Name {
    std::string name;
    unsigned char type;  // the listing's d_type
  };
  bool List(int fd, int depth, const std::string& path, std::vector<Name>* names);
  bool ReadMountPoints(const std::string& root);
  bool SameMount(const struct stat& st, uint64_t mnt, dev_t dirDev) const;
  bool Entry(int dirFd, dev_t dirDev, const Name& name, const std::string& path, int depth);
  bool Open(int dirFd, dev_t dirDev, const char* name, const std::string& path, TreeEntry* e,
            bool* gone);
  bool Visit(TreeEntry& e);

  unsigned flags_;
  const TreeVisitor& visitor_;
  const std::set<std::string>& skip_;
  const volatile sig_atomic_t* stop_;
  uint64_t rootMnt_ = 0;
  bool haveMnt_ = false;
  int err_ = 0;
  std::string failedAt_;
  std::set<std::string> mountPoints_;  // kTreeListingTypes: mount points below the root
};

// statx of name in dirFd (the link itself; "" with AT_EMPTY_PATH: dirFd itself) as a struct
// stat, and its mount id (*mnt 0 when the kernel gives none). False with errno set.
bool StatAt(int dirFd, const char* name, int flags, struct stat* st, uint64_t* mnt);

}  // namespace tree
}  // namespace tane
