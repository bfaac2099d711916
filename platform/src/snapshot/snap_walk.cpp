// The walk over a share's snapshot folder: which of its entries are subvolumes, and when each
// was made. The entries' root items and back references are read from the root tree in a few
// searches (a run of neighbouring subvolume ids each); without the privilege to search, or off
// btrfs, each entry is asked on its own.
#include <btrfsutil.h>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "snapshot/snap_common.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane/base/unique_fd.h"

namespace tane {
namespace snap {
namespace {

// A folder entry that may be a subvolume: for a subvolume, readdir gives its id as d_ino.
struct Candidate {
  std::string name;
  uint64_t id = 0;
};

// What the root tree says of one subvolume id.
struct RootFacts {
  bool hasItem = false;
  struct timespec otime {};
  bool inFolder = false;  // a back reference from the folder's own directory
  std::string name;       // the entry name of that back reference
};

// Ids closer than this share one search; the ids between are read and skipped, so a search
// costs at most this many ids per candidate.
constexpr uint64_t kRunGap = 64;
constexpr size_t kSearchBuf = 64 * 1024;

// Reads the root items and back references of ids [lo, hi] into facts (only the ids facts
// holds). parent/dirid: the subvolume and directory inode of the snapshot folder. false when
// the tree cannot be searched.
bool SearchRun(int fd, uint64_t lo, uint64_t hi, uint64_t parent, uint64_t dirid,
               std::vector<uint64_t>* mem, std::unordered_map<uint64_t, RootFacts>* facts) {
  auto* args = reinterpret_cast<btrfs_ioctl_search_args_v2*>(mem->data());
  btrfs_ioctl_search_key& key = args->key;
  key.tree_id = BTRFS_ROOT_TREE_OBJECTID;
  key.min_objectid = lo;
  key.max_objectid = hi;
  key.min_type = BTRFS_ROOT_ITEM_KEY;
  key.max_type = BTRFS_ROOT_BACKREF_KEY;
  key.min_offset = 0;
  key.max_offset = UINT64_MAX;
  key.min_transid = 0;
  key.max_transid = UINT64_MAX;
  for (;;) {
    key.nr_items = UINT32_MAX;
    args->buf_size = kSearchBuf;
    if (ioctl(fd, BTRFS_IOC_TREE_SEARCH_V2, args) < 0) return false;
    if (key.nr_items == 0) return true;
    size_t at = 0;
    btrfs_ioctl_search_header last{};
    for (uint32_t i = 0; i < key.nr_items; ++i) {
      btrfs_ioctl_search_header h;
      if (at + sizeof(h) > kSearchBuf) return false;
      memcpy(&h, args->buf + at, sizeof(h));
      at += sizeof(h);
      if (at + h.len > kSearchBuf) return false;
      const unsigned char* item = reinterpret_cast<const unsigned char*>(args->buf) + at;
      at += h.len;
      last = h;
      auto f = facts->find(h.objectid);
      if (f == facts->end()) continue;
      if (h.type == BTRFS_ROOT_ITEM_KEY) {
        f->second.hasItem = true;
        constexpr size_t kOtime = offsetof(btrfs_root_item, otime);
        if (h.len >= kOtime + sizeof(btrfs_timespec)) {
          btrfs_timespec t;
          memcpy(&t, item + kOtime, sizeof(t));
          f->second.otime.tv_sec = static_cast<time_t>(le64toh(t.sec));
          f->second.otime.tv_nsec = static_cast<long>(le32toh(t.nsec));
        }
      } else if (h.type == BTRFS_ROOT_BACKREF_KEY && h.offset == parent &&
                 h.len >= sizeof(btrfs_root_ref)) {
        btrfs_root_ref ref;
        memcpy(&ref, item, sizeof(ref));
        const size_t nameLen = le16toh(ref.name_len);
        if (le64toh(ref.dirid) == dirid && sizeof(ref) + nameLen <= h.len) {
          f->second.inFolder = true;
          f->second.name.assign(reinterpret_cast<const char*>(item) + sizeof(ref), nameLen);
        }
      }
    }
    // Go on after the last key read.
    key.min_objectid = last.objectid;
    key.min_type = last.type;
    key.min_offset = last.offset;
    if (key.min_offset < UINT64_MAX) {
      ++key.min_offset;
    } else if (key.min_type < 255) {
      ++key.min_type;
      key.min_offset = 0;
    } else {
      if (key.min_objectid >= hi) return true;
      ++key.min_objectid;
      key.min_type = 0;
      key.min_offset = 0;
    }
    // Past the last type of one id: on to the next id.
    if (key.min_type > BTRFS_ROOT_BACKREF_KEY) {
      if (key.min_objectid >= hi) return true;
      ++key.min_objectid;
      key.min_type = BTRFS_ROOT_ITEM_KEY;
      key.min_offset = 0;
    }
  }
}

// The candidates that are subvolumes of the folder (fd), with their creation times, from the
// root tree; false when it cannot be searched.
bool SearchTree(int fd, const std::vector<Candidate>& cands, std::vector<SnapEntry>* out) {
  struct stat st;
  uint64_t parent = 0;
  if (fstat(fd, &st) != 0 || btrfs_util_subvolume_id_fd(fd, &parent) != BTRFS_UTIL_OK) return false;
  std::unordered_map<uint64_t, RootFacts> facts;
  std::vector<uint64_t> ids;
  for (const Candidate& c : cands) {
    if (c.id < BTRFS_FIRST_FREE_OBJECTID || c.id > BTRFS_LAST_FREE_OBJECTID) continue;
    if (facts.emplace(c.id, RootFacts()).second) ids.push_back(c.id);
  }
  std::sort(ids.begin(), ids.end());
  // The search arguments and their buffer, 8-byte aligned.
  std::vector<uint64_t> mem((sizeof(btrfs_ioctl_search_args_v2) + kSearchBuf) / 8 + 1);
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] - ids[j] <= kRunGap) ++j;
    if (!SearchRun(fd, ids[i], ids[j], parent, static_cast<uint64_t>(st.st_ino), &mem, &facts))
      return false;
    i = j + 1;
  }
  for (const Candidate& c : cands) {
    auto f = facts.find(c.id);
    if (f == facts.end() || !f->second.hasItem || !f->second.inFolder || f->second.name != c.name)
      continue;
    out->push_back({c.name, f->second.otime});
  }
  return true;
}

}  // namespace

bool WalkFolder(const std::string& dir, std::vector<SnapEntry>* out) {
  out->clear();
  tane::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  tane::UniqueDir d(fd ? fdopendir(fd.get()) : nullptr);
  if (!d) {
    const int err = errno;
    fd.reset();
    if (err == ENOENT) return true;
    KLIBCErrSet(TANE_ERR_IO);
    return false;
  }
  fd.release();  // the listing owns it now
  std::vector<Candidate> cands;
  while (struct dirent* e = readdir(d.get())) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
    cands.push_back({e->d_name, static_cast<uint64_t>(e->d_ino)});
  }
  // A test may ask for the walk of each entry, to compare the two.
  long perEntry = 0;
  TANETestAnswered("TANEShareSnapList.per_entry", &perEntry);
  if (perEntry != 0 || !SearchTree(dirfd(d.get()), cands, out)) {
    out->clear();
    for (const Candidate& c : cands) {
      struct btrfs_util_subvolume_info info;
      if (btrfs_util_subvolume_info((dir + "/" + c.name).c_str(), 0, &info) != BTRFS_UTIL_OK)
        continue;
      out->push_back({c.name, info.otime});
    }
  }
  d.reset();
  std::sort(out->begin(), out->end(), [](const SnapEntry& a, const SnapEntry& b) {
    if (a.otime.tv_sec != b.otime.tv_sec) return a.otime.tv_sec > b.otime.tv_sec;
    if (a.otime.tv_nsec != b.otime.tv_nsec) return a.otime.tv_nsec > b.otime.tv_nsec;
    return a.name > b.name;
  });
  return true;
}

}  // namespace snap
}  // namespace tane
