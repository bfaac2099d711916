// Fixture of the clone and restore tests: volumes (btrfs, directory, small or special file
// systems), shares made with the module's create, a picture of a folder tree to compare a
// clone with its source, and the share events.
#pragma once

#include <btrfsutil.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "module/share/share_create_fixture.h"
#include "support/root_fixture.h"
#include "tane/system/eventlog.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"

namespace tane_test {

// One entry of a tree: type, mode, owner, times, size, bytes, link target and xattrs.
inline std::string DescribeEntry(const std::string& path, bool withTimes) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                  std::to_string(st.st_gid);
  if (withTimes)
    d += " m" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  if (S_ISLNK(st.st_mode)) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
    d += " -> " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return d;
  }
  if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    d +=
        " " + std::to_string(bytes.size()) + "B#" + std::to_string(std::hash<std::string>()(bytes));
  }
  char names[4096];
  ssize_t n = llistxattr(path.c_str(), names, sizeof(names));
  for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    std::string name = names + at;
    if (name.compare(0, 5, "user.") != 0) continue;
    char value[4096];
    ssize_t m = lgetxattr(path.c_str(), name.c_str(), value, sizeof(value));
    d += " " + name + "=" + std::string(value, m > 0 ? static_cast<size_t>(m) : 0);
  }
  return d;
}

// Every entry below root (root itself as "."), described.
inline std::map<std::string, std::string> TreePicture(const std::string& root,
                                                      bool withTimes = true) {
  std::map<std::string, std::string> out;
  std::vector<std::string> todo = {""};
  while (!todo.empty()) {
    std::string rel = todo.back();
    todo.pop_back();
    std::string path = rel.empty() ? root : root + "/" + rel;
    out[rel.empty() ? "." : rel] = DescribeEntry(path, withTimes);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (DIR* d = opendir(path.c_str())) {
      while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") todo.push_back(rel.empty() ? n : rel + "/" + n);
      }
      closedir(d);
    }
  }
  return out;
}

// The entries that differ between two pictures ("" when none), for a short failure message.
inline std::string PictureDiffText(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& kv : a) {
    auto it = b.find(kv.first);
    if (it == b.end())
      out += "only in the first: " + kv.first + "\n";
    else if (it->second != kv.second)
      out += kv.first + ": " + kv.second + " / " + it->second + "\n";
  }
  for (const auto& kv : b)
    if (!a.count(kv.first)) out += "only in the second: " + kv.first + "\n";
  return out;
}

class CloneTestBase : public ShareModuleTest {
 protected:
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    if (!btrfs_.empty()) RemoveTree(btrfs_);
  }
  // A registered btrfs volume, or "" (the caller skips).
  std::string BtrfsVolume() {
    btrfs_ = BtrfsDir("clone");
    if (!btrfs_.empty()) AddVolume(TANE_VOL_INTERNAL, btrfs_);
    return btrfs_;
  }
  // A registered volume on a file system of its own (tmpfs with size, ramfs...).
  std::string MountedVolume(const char* type, const char* options) {
    std::string dir = env_.root().MakeDir(type);
    if (mount("tane-test", dir.c_str(), type, 0, options) != 0) return "";
    mounts_.push_back(dir);
    return AddVolume(TANE_VOL_INTERNAL, dir);
  }
  Json::Value Clone(const std::string& name, const std::string& from, const std::string& vol,
                    const char* snapshot = nullptr,
                    Json::Value shareinfo = Json::Value(Json::objectValue)) {
    shareinfo["name"] = name;
    shareinfo["name_org"] = from;
    if (!vol.empty()) shareinfo["vol_path"] = vol;
    Json::Value params;
    params["shareinfo"] = shareinfo;
    if (snapshot) params["snapshot"] = snapshot;
    return Share("clone", params);
  }
  PTANESHARE Record(const std::string& name) {
    PTANESHARE s = nullptr;
    return TANEShareGet(name.c_str(), &s) == 0 ? s : nullptr;
  }
  std::string TakeSnapshot(const std::string& name) {
    tane::ShareOwner s(Record(name));
    char buf[256] = {0};
    EXPECT_EQ(0, TANEShareSnapCreate(s.get(), buf, sizeof(buf), nullptr));
    return buf;
  }
  // Sets the three lists of share name and its ACL mode.
  void SetPerms(const std::string& name, const char* na, const char* rw, const char* ro, bool acl) {
    tane::ShareOwner s(Record(name));
    ASSERT_NE(nullptr, s.get());
    s->szNAList = na;
    s->szRWList = rw;
    s->szROList = ro;
    if (acl)
      s->fStatus |= TANE_SHARE_ST_ACL;
    else
      s->fStatus &= ~TANE_SHARE_ST_ACL;
    EXPECT_EQ(0, TANEShareUpdate(s.get()));
  }
  // "na|rw|ro|acl" of share name.
  std::string Perms(const std::string& name) {
    tane::ShareOwner s(Record(name));
    if (!s.get()) return "no record";
    std::string out = s->szNAList + "|" + s->szRWList + "|" + s->szROList + "|" +
                      ((s->fStatus & TANE_SHARE_ST_ACL) ? "1" : "0");
    return out;
  }
  std::vector<TANELOGEVENT> Events() {
    std::vector<TANELOGEVENT> out;
    EXPECT_GE(TANELogList(100, &out), 0);
    return out;
  }
  // The newest share event: "event a1|a2|a3|a4" (hex event), "" when none.
  std::string LastEvent() {
    for (const TANELOGEVENT& e : Events()) {
      if (e.category != TANE_LOG_CAT_SHARE) continue;
      char id[16];
      snprintf(id, sizeof(id), "%08X", e.event);
      return std::string(id) + " " + e.args[0] + "|" + e.args[1] + "|" + e.args[2] + "|" +
             e.args[3];
    }
    return "";
  }
  // The entries of dir whose name begins with prefix.
  static std::vector<std::string> Leftovers(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
      while (struct dirent* e = readdir(d))
        if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }

  std::string btrfs_;
  std::vector<std::string> mounts_;
};

}  // namespace tane_test
