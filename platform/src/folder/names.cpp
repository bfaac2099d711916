// Share-name rules, the existence test, the default record and the creation arguments.
#include <sodium.h>

#include <cstring>
#include <new>

#include "share/share_path.h"
#include "base/alloc.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/share/attr.h"
#include "tane/folder/create.h"
#include "tane/base/testing.h"
#include "tane/fs/volume.h"

namespace {

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool ValidUtf8(const unsigned char* p) {
  while (*p) {
    unsigned int c = *p, n = 0, min = 0;
    if (c < 0x80) {
      ++p;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, min = 0x10000, c &= 0x07;
    } else {
      return false;
    }
    for (unsigned int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

// True when name may name a share: 1 to TANE_SHARE_NAME_MAX bytes of valid UTF-8, no
// control character, none of the characters that file services refuse, no blank at either
// end, not "." or "..", and not beginning with '@' (the volume's own folders).
bool NameValid(const char* name) {
  size_t n = strlen(name);
  if (n == 0 || n > TANE_SHARE_NAME_MAX) return false;
  if (!strcmp(name, ".") || !strcmp(name, "..") || name[0] == '@') return false;
  if (name[0] == ' ' || name[n - 1] == ' ') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (*p < 0x20 || *p == 0x7f || strchr("/\\:*?\"<>|", *p)) return false;
  }
  return ValidUtf8(reinterpret_cast<const unsigned char*>(name));
}

}  // namespace

int KLIBShareIsExist(const char* name, int* exists) {
  TANE_FAULT_POINT("KLIBShareIsExist");
  if (!name || !exists) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  *exists = 0;
  PTANESHARE share = nullptr;
  if (TANEShareGet(name, &share) < 0) {
    if (KLIBCErrGet() != TANE_ERR_SHARE_NOT_FOUND) return -1;
    KLIBCErrClear();
    return 0;
  }
  TANEShareFree(share);
  *exists = 1;
  return 0;
}

int ShareNameCheck(const char* name) {
  TANE_FAULT_POINT("ShareNameCheck");
  if (!name) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!NameValid(name)) return TANE_SHARE_NAME_INVALID;
  int exists = 0;
  if (KLIBShareIsExist(name, &exists) < 0) return -1;
  return exists ? TANE_SHARE_NAME_EXISTS : 0;
}

int TANEShareDefaultGet(const TANESHAREDEFARG* arg, PTANESHARE* share) {
  TANE_FAULT_POINT("TANEShareDefaultGet");
  if (!arg || !arg->szName || !arg->szPath || !share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  *share = nullptr;
  // A path that no registered volume holds is refused by TANEShareCreate (0xBE00).
  TANEVOLUME vol;
  if (TANEVolumeOfPath(arg->szPath, &vol) < 0) {
    if (KLIBCErrGet() != TANE_ERR_NOT_FOUND) return -1;
    vol.path.clear();
  }
  PTANESHARE s = tane::NewOrOom<TANESHARE>();
  if (!s) return -1;
  // The record and the folder carry the name in its normal form (NFC).
  std::string parent, base;
  tane::sharefs::SplitPath(arg->szPath, &parent, &base);
  s->szName = tane::Normalize(arg->szName);
  s->szPath = parent + "/" + tane::Normalize(base);
  s->szVolPath = vol.path;
  TANEShareAttrSet(s, TANE_SHARE_ATTR_BROWSEABLE, "1");
  *share = s;
  return 0;
}

PTANESHAREARGS TANEShareArgsAlloc() {
  TANE_FAULT_POINT_RET("TANEShareArgsAlloc", nullptr);
  return tane::NewOrOom<TANESHAREARGS>();
}

void TANEShareArgsFree(PTANESHAREARGS args) {
  if (!args) return;
  if (!args->encPassword.empty()) sodium_memzero(&args->encPassword[0], args->encPassword.size());
  delete args;
}

int TANEShareArgsSetNodatacow(PTANESHAREARGS args, int nodatacow) {
  TANE_FAULT_POINT("TANEShareArgsSetNodatacow");
  if (!args) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  args->nodatacow = nodatacow ? 1 : 0;
  return 0;
}

int TANEShareArgsSetCompression(PTANESHAREARGS args, int compression) {
  TANE_FAULT_POINT("TANEShareArgsSetCompression");
  if (!args) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  args->compression = compression ? 1 : 0;
  return 0;
}

int TANEShareArgsSetEncryptPassword(PTANESHAREARGS args, const char* password) {
  TANE_FAULT_POINT("TANEShareArgsSetEncryptPassword");
  if (!args || !password) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (!args->encPassword.empty()) sodium_memzero(&args->encPassword[0], args->encPassword.size());
  args->encPassword = password;
  return 0;
}
