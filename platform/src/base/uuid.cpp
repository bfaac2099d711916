// UUID text and random UUIDs (libsodium's random source).
#include "base/uuid.h"

#include <sodium.h>

#include <cstdio>

namespace tane {

std::string UuidText(const uint8_t* u) {
  // 32 hex digits, 4 hyphens and the NUL.
  char out[37];
  snprintf(out, sizeof(out), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
           u[14], u[15]);
  return out;
}

std::string NewUuid() {
  uint8_t b[16];
  // Gives 1 when already initialised, so repeated calls are fine; only a negative result is
  // failure.
  if (sodium_init() < 0) return "";
  randombytes_buf(b, sizeof(b));
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // Six bits stay random: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, a or b.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  return UuidText(b);
}

}  // namespace tane
