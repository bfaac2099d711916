// Files of the key-store family: bounded reads that follow no link, writes through a
// temporary file (synced, then linked or renamed into place, the folder synced after), the
// store folder's lock, and Base64 of the sealed parts.
#include "keystore/keystore_io.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tane/base/write_all.h"
#include "tane/keystore/keystore.h"
#include "tane/base/root.h"

// Reads and writes the small files of a key store so that a reader finds a whole file or none.
// Both writers fill a temporary file in the target's own folder, flush it, then publish it under
// the final name by link (the name must be new) or rename (it may exist), and flush the folder
// last. The read and write functions take no lock themselves; callers that must not interleave
// hold a FolderLock around them.
const char kTaneKeyStoreSystemLocation[] = "/usr/tane/etc/.encrypt";

namespace tane {
namespace keystore {

const char kStoreFile[] = ".keystore";

namespace {

// Writes bytes into a fresh temporary file beside path; its name, or "" on failure.
std::string WriteTemp(const std::string& path, const std::string& bytes, int mode) {
  std::string tmp = path + ".tmp.XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return "";
  tmp = name.data();
  const bool ok = fchmod(fd.get(), mode) == 0 &&
                  tane::fs::WriteAll(fd.get(), bytes.data(), bytes.size()) && fsync(fd.get()) == 0;
  if (fd.Close() != 0 || !ok) {
    unlink(tmp.c_str());
    return "";
  }
  return tmp;
}

void SyncFolder(const std::string& path) {
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  const UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) fsync(fd.get());
}

}  // namespace

std::string FolderOf(const std::string& location) {
  return location == kTaneKeyStoreSystemLocation ? RootPath(location) : location;
}

bool ReadSmall(const std::string& path, size_t max, std::string* out) {
  out->clear();
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  struct stat st;
  bool ok =
      fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= max;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < out->size()) {
      ssize_t r = read(fd.get(), &(*out)[got], out->size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) ok = false;
      if (r > 0) got += static_cast<size_t>(r);
    }
  }
  if (!ok) Wipe(out);
  return ok;
}

bool WriteNew(const std::string& path, const std::string& bytes, int mode) {
  const std::string tmp = WriteTemp(path, bytes, mode);
  if (tmp.empty()) return false;
  const bool ok = link(tmp.c_str(), path.c_str()) == 0;
  // unlink and the folder flush may change errno, and callers tell an existing file by link's
  // EEXIST.
  const int err = errno;
  unlink(tmp.c_str());
  if (ok) SyncFolder(path);
  errno = err;
  return ok;
}

bool WriteReplace(const std::string& path, const std::string& bytes) {
  const std::string tmp = WriteTemp(path, bytes, 0600);
  if (tmp.empty()) return false;
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  SyncFolder(path);
  return true;
}

FolderLock::FolderLock(const std::string& folder) { lock_.LockFolder(folder, true, kLockWaitMs); }

std::string Base64(const std::string& raw) {
  // The length counts a closing NUL: 32 raw bytes give 45, cut to 44 below.
  std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(&text[0], text.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(strlen(text.c_str()));
  return text;
}

bool Unbase64(const std::string& text, std::string* raw) {
  raw->assign(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character without failing, so end
  // is compared too: a trailing newline is refused.
  if (sodium_init() < 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(&(*raw)[0]), raw->size(), text.c_str(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.c_str() + text.size()) {
    raw->clear();
    return false;
  }
  raw->resize(len);
  return true;
}

void Wipe(std::string* s) {
  // clear alone would leave the bytes in the buffer, and sodium_memzero is not optimised away.
  if (!s->empty()) sodium_memzero(&(*s)[0], s->size());
  s->clear();
}

}  // namespace keystore
}  // namespace tane
