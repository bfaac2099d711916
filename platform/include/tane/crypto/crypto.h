// Encrypted shared folders (gocryptfs). The data of an encrypted share lives in its cipher
// folder "<volume>/@<name>@"; unlocking mounts the cipher folder's plain view at the share
// path. The password reaches gocryptfs on standard input only; the platform keeps nothing
// of it but an Argon2id verifier (libsodium), stored when the cipher folder is initialised.
#pragma once

#include "tane/share/record.h"

// 1 when password may be the password of an encrypted share (1 to 64 bytes, no control
// characters), 0 when not.
int TANEShareEncIsValidPassword(const char* password);

// Unlocks the encrypted share name with password. The first mount of a new share
// initialises its cipher folder with that password. Mount and unmount of one share are
// serialised (a lock of the share); the kernel's mount table, not the record, tells whether
// it is unlocked, and the record is put right. Returns 0, or -1 with: 0x1400 no such share,
// 0xE800 not an encrypted share, 0xE700 already unlocked, the mount point is not empty, or
// the mount was refused (nothing touched), 0x1B00 wrong password (also one that is no valid
// password: checked before gocryptfs starts), 0xE800 when gocryptfs is not available.
int TANEShareEncShareMount(const char* name, const char* password);
// Unlocks every locked encrypted share that is marked for automatic mounting and has an
// automatic-mount key (tane/share/automount.h). Returns the number unlocked, or -1 when the shares
// cannot be read.
int TANEShareEncAutoMountAll();

// Locks the encrypted share name: removes a "#snapshot" binding inside the plain view, then
// unmounts the plain view (0 also when it was locked); never lazily. Returns 0, or -1 with:
// 0x1400 no such share, 0xE800 not an encrypted share, 0x0E00 the unmount failed (a file is
// open; the folder stays unlocked with its binding).
int TANEShareEncShareUnmount(const char* name);

// Checks password against the verifier stored when the share's cipher folder was initialised;
// mounts nothing. Returns 0, or -1 with: 0x1B00 wrong password, 0xE800 not an encrypted share,
// 0x1500 no verifier stored (the folder was never initialised), 0x0D00 null argument.
int TANEShareEncKeyVerify(PTANESHARE share, const char* password);

// Key files: a share's password sealed so that it can be carried to this or another system
// (the format is in docs/platform.md). The export salt is the same on every system, so a
// key file is as secret as the password itself.
const char* TANEShareEncExportKeySaltGet();
// Writes a key file holding password, sealed under a key derived from salt, at path (a system
// path, resolved under the root). The file is created 0600 and never replaces what is there:
// a file or link at path is refused. Returns 0, or -1 with 0xE700 (something at path), 0x1B00
// (not a valid password), 0x0D00 (null argument), 0x0B00 (cannot write; nothing left).
int TANEShareEncKeyFileWrite(const char* path, const char* salt, const char* password);
// Reads the password out of the key file at path (resolved under the root unless it lies there
// already) into buf of size bytes, NUL-terminated; the file is not changed. Returns the
// password's length, or -1 with 0xA800 (not an intact key file of this salt), 0x0D00 (null
// argument, or the password does not fit), 0x0E00 (cannot be read). Nothing is written past
// buf; on failure buf is zeroed.
int TANEShareEncKeyFileRead(const char* path, const char* salt, char* buf, int size);
