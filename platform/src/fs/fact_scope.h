// The facts kept by a live tane::fs::FactScope of this thread (tane/fs.h).
#pragma once

#include <string>

#include "tane/volume.h"

namespace tane {
namespace fs {

// The kept answer of the query `kind` for path; false when none is kept or no scope lives.
bool KeptFact(const char* kind, const std::string& path, int* answer);
// Keeps an answer of `kind` for path while the scope lives (nothing without a scope).
void KeepFact(const char* kind, const std::string& path, int answer);
// The same for the registered volume that holds path (TANEVolumeOfPath).
bool KeptVolume(const std::string& path, TANEVOLUME* vol);
void KeepVolume(const std::string& path, const TANEVOLUME& vol);

}  // namespace fs
}  // namespace tane
