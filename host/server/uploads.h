// Uploaded files: kept in a private folder of the server (mode 0700, files 0600) for the
// length of one request; the module gets their paths. Only these names are upload
// parameters, and a value for them that the client sends itself is refused.
#pragma once

#include <string>
#include <string_view>

#include "tane/base/file_lock.h"

namespace tane {
namespace host {

class Uploads {
 public:
  // Makes the private folder under base and holds a lock on it while the server runs;
  // folders of servers that are gone (their lock free) are removed first. false on failure.
  bool Init(const std::string& base);
  // Stores content in a new file of the folder; its path, or "" on failure.
  std::string Store(std::string_view content);
  void Remove(const std::string& path);
  // Removes the folder and whatever is left in it.
  void Cleanup();
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  FileLock lock_;  // held on dir_ while the server runs
};

}  // namespace host
}  // namespace tane
