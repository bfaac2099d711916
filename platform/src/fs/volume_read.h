// The registered volumes as one read of the store sees them (for the families that name the
// volume of many folders in one request).
#pragma once

#include <string>
#include <vector>

#include "tane/fs/volume.h"

namespace tane {
namespace volume {

// Every registered volume, read once within the current read of this thread's ReadScope;
// null outside one (or when the store failed: the caller then asks the store itself).
const std::vector<TANEVOLUME>* KeptVolumes();
// The volume that holds path p (p itself or the longest volume path above it), as the store's
// lookup by path prefix answers it; null when none does.
const TANEVOLUME* HoldingVolume(const std::vector<TANEVOLUME>& volumes, const std::string& p);

}  // namespace volume
}  // namespace tane
