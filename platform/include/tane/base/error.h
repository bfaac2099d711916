// Platform error state: the code, file and line of the last failing platform call of this
// thread. Every failing platform function sets it; the module reads it right after the call.
#pragma once

int KLIBCErrGet();
const char* KLIBCErrorGetFile();
int KLIBCErrorGetLine();
void KLIBCErrSetEx(int code, const char* file, int line);
// Clears the error state (code 0).
void KLIBCErrClear();

#define KLIBCErrSet(code) KLIBCErrSetEx((code), __FILE__, __LINE__)

// Platform error codes that callers compare with.
enum : int {
  TANE_ERR_NONE = 0x0000,
  TANE_ERR_OOM = 0x0100,
  TANE_ERR_ACE_ALLOC = 0x0200,
  TANE_ERR_LOCKED = 0x0400,           // the share is locked by another operation
  TANE_ERR_KEYSTORE_CREATE = 0x0800,  // a key store cannot be created there
  TANE_ERR_WRITE = 0x0B00,
  TANE_ERR_BAD_PARAM = 0x0D00,
  TANE_ERR_IO = 0x0E00,
  TANE_ERR_SHARE_NAME = 0x1200,
  TANE_ERR_SHARE_EXISTS = 0x1300,
  TANE_ERR_SHARE_NOT_FOUND = 0x1400,
  TANE_ERR_NOT_FOUND = 0x1500,  // a record other than a share does not exist
  TANE_ERR_WRONG_PASSWORD = 0x1B00,
  TANE_ERR_SHARE_CONF_RESTORE = 0x2B00,
  TANE_ERR_REFUSED = 0x6400,        // refused; a move stopped by SIGTERM
  TANE_ERR_VOL_NOT_FOUND = 0x8300,  // the path is no registered volume
  TANE_ERR_VOL_READ_ONLY = 0x8400,  // the volume cannot be written
  TANE_ERR_HAS_MOUNT = 0x9A00,
  TANE_ERR_WRONG_KEY = 0xA800,
  TANE_ERR_SHARE_PATH = 0xBE00,
  TANE_ERR_ACL_UNSUPPORTED = 0xD700,
  TANE_ERR_ACL_UNSUPPORTED_HERE = 0xD900,
  TANE_ERR_USER_ENUM = 0xE500,
  TANE_ERR_DEST_EXISTS = 0xE700,
  TANE_ERR_NOT_ENCRYPTED = 0xE800,
  TANE_ERR_ACL_WRITE = 0xEF00,
  TANE_ERR_READ_ONLY = 0xF400,
  TANE_ERR_DB = 0xF800,  // the record store failed
};

namespace tane {
// The platform error of a failed call's errno when reading or querying a path: a missing
// path (ENOENT, ENOTDIR) is TANE_ERR_NOT_FOUND, anything else TANE_ERR_IO.
int ErrOfErrno(int e);
// The platform error of a failed call's errno when making a file or folder: an existing one
// (EEXIST) is TANE_ERR_DEST_EXISTS, anything else TANE_ERR_WRITE.
int WriteErrOfErrno(int e);
}  // namespace tane
