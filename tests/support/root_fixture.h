// A fresh system root per test, and the real btrfs and FUSE requirements.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tane_test {

// Makes a unique root under $TANE_TEST_TMP (default /tmp), points TANE_ROOT at it, makes
// its folders and store, and clears the platform seam. The destructor restores TANE_ROOT
// and removes the folder.
class TestRoot {
 public:
  TestRoot();
  ~TestRoot();
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;
  // The root directory.
  const std::string& path() const { return path_; }
  // A system path under this root ("/etc/taneinfo.conf" -> "<root>/etc/taneinfo.conf").
  std::string Path(const std::string& system_path) const { return path_ + system_path; }
  // A fresh unique folder inside the root (for directory volumes).
  std::string MakeDir(const std::string& hint) const;

 private:
  std::string path_;
  std::string oldRoot_;
  bool hadRoot_ = false;
};

// A fresh unique folder under $TANE_TEST_BTRFS, or "" when it is unset.
std::string BtrfsDir(const std::string& hint);

// True when CI=true: a missing requirement then fails instead of skipping.
bool InCi();
// True when /dev/fuse can be opened.
bool HaveFuse();
// Removes a tree (btrfs subvolumes inside it included). Best effort.
void RemoveTree(const std::string& path);

}  // namespace tane_test

// Sets dirvar to a fresh btrfs folder, or fails (CI) / skips the test.
#define TANE_REQUIRE_BTRFS(dirvar)                                               \
  do {                                                                           \
    dirvar = ::tane_test::BtrfsDir(#dirvar);                                     \
    if (dirvar.empty()) {                                                        \
      if (::tane_test::InCi()) FAIL() << "TANE_TEST_BTRFS is not set";           \
      GTEST_SKIP() << "no btrfs: set TANE_TEST_BTRFS to a mounted btrfs folder"; \
    }                                                                            \
  } while (0)

#define TANE_REQUIRE_FUSE()                                               \
  do {                                                                    \
    if (!::tane_test::HaveFuse()) {                                       \
      if (::tane_test::InCi()) FAIL() << "/dev/fuse is not available";    \
      GTEST_SKIP() << "no /dev/fuse: encrypted folders cannot be tested"; \
    }                                                                     \
  } while (0)
