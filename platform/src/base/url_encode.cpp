// Percent-encoding for the CGI layer: every byte but the unreserved ones (letters, digits,
// "-", ".", "_", "~") becomes %HH, into a caller's buffer that must hold the NUL too.
#include <cstring>

#include "tane/base/cgi.h"
#include "tane/base/error.h"

namespace {
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}
}  // namespace

int TaneCgiURLEncode(const char* in, char* out, int size) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!in || !out || size <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  size_t room = static_cast<size_t>(size), o = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; ++p) {
    const size_t need = Unreserved(*p) ? 1 : 3;
    if (o + need >= room) {  // the NUL must fit too
      out[0] = '\0';
      KLIBCErrSet(TANE_ERR_BAD_PARAM);
      return -1;
    }
    if (need == 1) {
      out[o++] = static_cast<char>(*p);
    } else {
      out[o++] = '%';
      out[o++] = kHex[*p >> 4];
      out[o++] = kHex[*p & 0xF];
    }
  }
  out[o] = '\0';
  return 0;
}
