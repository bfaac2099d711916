// The platform error state: one record per thread.
#include "tane/base/error.h"

#include <cerrno>
#include <cstring>

namespace {

struct ErrState {
  int code = 0;
  char file[128] = "";
  int line = 0;
};

thread_local ErrState tErr;

}  // namespace

int KLIBCErrGet() { return tErr.code; }

const char* KLIBCErrorGetFile() { return tErr.file; }

int KLIBCErrorGetLine() { return tErr.line; }

void KLIBCErrSetEx(int code, const char* file, int line) {
  tErr.code = code;
  tErr.line = line;
  // Only the file's base name: it is what log lines show.
  const char* base = file ? strrchr(file, '/') : nullptr;
  base = base ? base + 1 : (file ? file : "");
  strncpy(tErr.file, base, sizeof(tErr.file) - 1);
  tErr.file[sizeof(tErr.file) - 1] = '\0';
}

void KLIBCErrClear() {
  tErr.code = 0;
  tErr.file[0] = '\0';
  tErr.line = 0;
}

namespace tane {

int ErrOfErrno(int e) { return (e == ENOENT || e == ENOTDIR) ? TANE_ERR_NOT_FOUND : TANE_ERR_IO; }

int WriteErrOfErrno(int e) { return e == EEXIST ? TANE_ERR_DEST_EXISTS : TANE_ERR_WRITE; }

}  // namespace tane
