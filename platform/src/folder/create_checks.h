// The checks creating and cloning a share make before a new share folder is made: where
// the folder may stand, and whether its parent takes writes.
#pragma once

#include <string>

#include "tane/share/record.h"

namespace tane {
namespace sharefs {

// A new share's name is valid and free (0x1200, 0x1300 otherwise), its folder path is
// <volume>/<name> or <volume>/@sharebin/<name> (@sharebin made when missing; 0xBE00, 0x0B00)
// and the folder's parent takes writes (0x0B00): true with *volume and *parent; false with
// the error set.
bool CheckNewShareFolder(const TANESHARE& share, std::string* volume, std::string* parent);

}  // namespace sharefs
}  // namespace tane
