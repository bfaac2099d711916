// TANEShareTransform: encryption and decryption of a share by copying.
#include "tane/error.h"
#include "tane/share_move.h"
#include "tane/testing.h"

int TANEShareTransform(const char* name, const char* destDir, TANESHAREMOVECB cb, uint64_t reserved,
                       PTANESHAREARGS args) {
  TANE_FAULT_POINT("TANEShareTransform");
  (void)name;
  (void)destDir;
  (void)cb;
  (void)reserved;
  (void)args;
  KLIBCErrSet(TANE_ERR_NOT_ENCRYPTED);
  return -1;
}
