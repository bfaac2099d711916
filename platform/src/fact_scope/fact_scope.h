// The facts kept by a live tane::fs::FactScope of this thread (tane/fact_scope.h).
#pragma once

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

}  // namespace fs
}  // namespace tane
