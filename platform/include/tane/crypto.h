// Encrypted shared folders (gocryptfs). The data of an encrypted share lives in its cipher
// folder "<volume>/@<name>@"; unlocking mounts the cipher folder's plain view at the share
// path. The password reaches gocryptfs on standard input only; the platform keeps nothing
// of it but an Argon2id verifier (libsodium), stored when the cipher folder is initialised.
#pragma once

// 1 when password may be the password of an encrypted share (1 to 64 bytes, no control
// characters), 0 when not.
int TANEShareEncIsValidPassword(const char* password);

// Unlocks the encrypted share name with password. The first mount of a new share
// initialises its cipher folder with that password. Returns 0, or -1 with: 0x1400 no such
// share, 0xE800 not an encrypted share, 0xE700 already unlocked or the mount was refused,
// 0x1B00 wrong password, 0xE800 when gocryptfs is not available.
int TANEShareEncShareMount(const char* name, const char* password);

// Locks the encrypted share name (unmounts its plain view; 0 also when it was locked).
// Returns 0, or -1 with: 0x1400 no such share, 0xE800 not an encrypted share, 0x0E00 the
// unmount failed (a file is open).
int TANEShareEncShareUnmount(const char* name);
