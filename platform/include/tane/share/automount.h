// Automatic-mount keys: the password of an encrypted share sealed with the machine key (an
// X25519 key pair of this machine, libsodium sealed boxes), so that the share can be
// unlocked at start without anyone typing it.
#pragma once

#include <string>

#include "tane/share/record.h"

// Makes the machine key pair when there is none. Returns 0, or -1 (0x0E00 it cannot be
// written).
int TANEShareMachineKeyInit();

// Seals password with the machine key (made when missing) and stores it as the share's
// automatic-mount key, replacing an older one. The caller has verified the password.
// Returns 0, or -1 (0x0D00 bad arguments, 0x0E00 no machine key, 0xF800 store).
int TANEShareEncKeySave(PTANESHARE share, const char* password);
// Removes the share's automatic-mount key (0 also when it has none), or -1.
int TANEShareEncKeyFileUnlink(PTANESHARE share);
// The password of the share's automatic-mount key: 1 and *password, 0 when it has none,
// -1 on failure (0xA800 a key that does not open with this machine's key).
int TANEShareEncAutoMountKeyGet(PTANESHARE share, std::string* password);
