// CopyTree of a move: the tree walker's copy, its progress reported a few times a second.
#include "folder/move_copy.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "tane/base/error.h"
#include "tane/base/testing.h"
#include "tane/fs/tree_walk.h"

namespace tane {
namespace sharemove {
namespace {

// Reports at most this often (a few calls per second).
const long kReportNs = 200 * 1000 * 1000;

class Progress {
 public:
  explicit Progress(TANESHAREMOVECB cb) : cb_(cb) {
    clock_gettime(CLOCK_MONOTONIC, &last_);
    if (!TANETestAnswered("TANEShareMoveDelayMs", &delayMs_)) delayMs_ = 0;
  }
  void Add(uint64_t n) {
    pending_ += n;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long ns = (now.tv_sec - last_.tv_sec) * 1000000000L + (now.tv_nsec - last_.tv_nsec);
    if (ns >= kReportNs) {
      last_ = now;
      Flush();
    }
    // Tests slow the copy down through the seam, so that it can be watched and stopped.
    if (delayMs_ > 0) usleep(static_cast<useconds_t>(delayMs_) * 1000);
  }
  // The last report comes also when nothing was copied (an empty folder).
  void Flush(bool last = false) {
    if (cb_ && (pending_ || last)) cb_(pending_, 0);
    pending_ = 0;
  }

 private:
  TANESHAREMOVECB cb_;
  struct timespec last_ {};
  uint64_t pending_ = 0;
  long delayMs_ = 0;
};

}  // namespace

int CopyTree(const std::string& src, const std::string& dst, const std::set<std::string>& skip,
             TANESHAREMOVECB cb, const volatile sig_atomic_t* stop) {
  Progress progress(cb);
  TreeCopyOptions copy;
  copy.flags =
      kTreeHardLinks | kTreeAttrs | kTreeNoBtrfsProps | kTreeSpecialFiles | kTreeSubvolumes;
  copy.skip = skip;
  copy.progress = [&progress](uint64_t n) { progress.Add(n); };
  copy.stop = stop;
  TreeFailure failure;
  if (TreeCopy(src, dst, copy, &failure) < 0) {
    const int code = KLIBCErrGet();
    // A full destination is told apart; any other failure of reading or writing is 0x0E00.
    if (code == TANE_ERR_WRITE || code == TANE_ERR_IO)
      KLIBCErrSet(failure.err == ENOSPC || failure.err == EDQUOT ? TANE_ERR_WRITE : TANE_ERR_IO);
    return -1;
  }
  progress.Flush(true);
  return 0;
}

}  // namespace sharemove
}  // namespace tane
