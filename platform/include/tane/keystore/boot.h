// The start of the system as far as encrypted shares go (`tanectl system start`): the
// system check (what a crash left, mended), lock state put right, unlocks by automatic-mount key
// and by the key store, "#snapshot" bindings, and the eject of a removable volume holding the key
// store.
#pragma once

#include <string>
#include <vector>

struct TANEBOOTREPORT {
  std::vector<std::string> done;     // "unlocked NAME (automatic-mount key)", ...
  std::vector<std::string> skipped;  // "NAME: ..." (not a failure)
  std::vector<std::string> failed;   // "NAME: ..." with the platform error
};

// Runs the start routine while holding "/tmp/enc.share.lock" (a lock left by a process
// that is gone is removed first). Each share that fails is reported and the others go on;
// a second run changes nothing. Returns 0, 1 when something failed, or -1 when it cannot
// run (0x0400 another start holds the lock, 0x0E00 the lock cannot be made, the shares
// cannot be read).
int TANEShareEncBootStart(TANEBOOTREPORT* report);
