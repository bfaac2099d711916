// The facts kept by a live tane::fs::FactScope of this thread (tane/fs/fact_scope.h).
#pragma once

#include <memory>
#include <string>

namespace tane {
namespace fs {

// The kept answer of the query `kind` for path; false when none is kept or no scope lives.
bool KeptFact(const char* kind, const std::string& path, int* answer);
// Keeps an answer of `kind` for path while the scope lives (nothing without a scope).
void KeepFact(const char* kind, const std::string& path, int answer);
// The same for answers that are text (the volume record of TANEVolumeOfPath, in that
// family's own form).
bool KeptText(const char* kind, const std::string& path, std::string* answer);
void KeepText(const char* kind, const std::string& path, const std::string& answer);
// The same for answers of any other type (a folder's listing, a file system's table); the
// pointer stays valid while the scope lives. T must be the type it was kept with.
std::shared_ptr<const void> KeptAny(const char* kind, const std::string& path);
void KeepAny(const char* kind, const std::string& path, std::shared_ptr<const void> answer);
template <typename T>
const T* KeptObject(const char* kind, const std::string& path) {
  return static_cast<const T*>(KeptAny(kind, path).get());
}
// True while a scope lives on this thread (an answer kept now would be used again).
bool FactsKept();

}  // namespace fs
}  // namespace tane
