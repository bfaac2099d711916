// Renaming and moving shared folders: a new name in place, a new place (another volume),
// and the conversions that copy a folder (encryption, decryption, btrfs copy-on-write and
// compression). A move copies first, switches the record in one store transaction and only
// then removes the source, so a record always names one complete copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tane/share/record.h"
#include "tane/folder/create.h"

// Renames share oldName to newName in place; the uuid stays. The folder (or subvolume), an
// encrypted share's cipher folder "@<name>@" and mount point, and the snapshot folder are
// renamed, a bound "#snapshot" is bound again; permissions, ACLs, snapshot settings and the
// services' uses of the folder follow. A change of case only is a rename. Returns 0 (also
// when the names are equal), or -1 with: 0x1400 no such share, 0x1300 another share has the
// name, 0x1200 invalid name, 0x0400 a snapshot operation holds the share, 0x9A00 a file
// system is mounted inside (an unlocked encrypted share too), 0xE700 a folder of the new
// name exists.
int TANEShareRename(const char* oldName, const char* newName);

// The folder that holds the shares of volume volPath: the volume itself, or its
// "@sharebin" on a USB station. Returns 0, or -1 (0x0D00 bad arguments or a short buffer).
int TANEShareBinPathGet(const char* volPath, char* buf, int size);
// The path share would have on volume volPath: "<bin path>/<name>". 0 or -1.
int TANEShareGetNewSharePath(PTANESHARE share, const char* volPath, char* buf, int size);

// Progress of a move: bytes of file data copied since the previous call, and a reserved
// value (0). The return value is ignored.
typedef int (*TANESHAREMOVECB)(uint64_t bytes, uint64_t reserved);

// Moves share name into the folder destDir (a volume or its "@sharebin"): the new folder is
// "<destDir>/<name>" (a subvolume on btrfs, with args' copy-on-write and compression). An
// encrypted share moves as its cipher folder and is unlocked again with its automatic-mount
// key, else stays locked. destDir equal to the share's own folder holder only converts the
// folder when args asks for another copy-on-write or compression (0 otherwise). cb (may be
// null) gets the bytes of file data copied, a few calls per second. Returns 0, or -1 with:
// 0x1400 no such share, 0x9A00 a mount inside the folder, 0x8300 destDir is no volume,
// 0x8400 the volume cannot be written, 0xD900 nothing can be made there, 0xE700 a folder
// the platform did not make is at the destination, 0x0D00 copy-on-write off with
// compression on btrfs, 0x0B00 a write failed (full), 0x0E00 the copy failed, 0x6400 the
// move was stopped (SIGTERM).
int TANEShareMove(const char* name, const char* destDir, TANESHAREMOVECB cb, uint64_t reserved,
                  PTANESHAREARGS args);
// The processes that hold a file, a folder, a working directory or a mapping inside share
// name's folders, each as "<program> (pid N)": a move or transform waits for them to let go
// before its switch and fails with 0x0400 when they do not within the setting
// "share_move_holder_wait_ms" (default 30 s). Returns their count, or -1 (0x1400 no such
// share).
int TANEShareMoveHolders(const char* name, std::vector<std::string>* out);
// Finishes or undoes what killed moves left (their notes in the store). 0 or -1.
int TANEShareMoveCleanup();

// As TANEShareMove, and the folder is encrypted (a plain share: a cipher folder initialised
// with args' password, filled through its mount and mounted at the share path after the
// switch) or decrypted (an encrypted share: it must be unlocked, 0xE800, and args' password
// must be its password, 0x1B00, both checked before anything is copied).
int TANEShareTransform(const char* name, const char* destDir, TANESHAREMOVECB cb, uint64_t reserved,
                       PTANESHAREARGS args);
