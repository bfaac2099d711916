// UUID text: the 36-character lower-case form of 16 bytes, and new random (version 4) ones.
#pragma once

#include <cstdint>
#include <string>

namespace tane {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" of the 16 bytes at u.
std::string UuidText(const uint8_t* u);
// A new random UUID (version 4, variant 1); "" when no random source can be had.
std::string NewUuid();

}  // namespace tane
