// Key/value configuration files (lines "key=value" or key="value", sections "[name]")
// and the system configuration reader. Paths are system paths, resolved under the root.
#pragma once

#include <string>

#include "tane/base/list.h"

// Copies the value of key into buf; returns its length, 0 when the key is absent, -1 on
// failure (file unreadable: error state set). flags is reserved (0).
int KLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int size, int flags);
// 1 when key holds value (exact), 0 when not, -1 on failure.
int KLIBCFileCheckKeyValue(const char* path, const char* key, const char* value);
// Writes key=value into the file (creating it); returns 0 or -1.
int KLIBCFileSetKeyValue(const char* path, const char* key, const char* value);
// Pushes the section names of an ini-style file into *list; returns the count or -1.
int KLIBCFileEnumSection(const char* path, PKLIBSZLIST* list);
// 1 when the file exists, 0 when not.
int KLIBCFileExist(const char* path);

// The system configuration: "/etc/taneinfo.conf", then "/etc.defaults/taneinfo.conf".
class TaneConf {
 public:
  TaneConf() = default;
  ~TaneConf() = default;
  // The value of key, or def when neither file has it.
  std::string Def(const std::string& key, const std::string& def) const;
};
