// The recycle bin of a shared folder: the folder "#recycle" at the top of the share, where
// the file services move what users delete.
#pragma once

// Makes "<share path>/#recycle" for the share name (0 also when it exists) and sets its
// access (TANERecycleACLChmodBin). create must be 1; the two reserved arguments are 0.
// Returns 0, or -1 (0x1400 no such share, 0x0B00 the folder cannot be made, 0x6400 a locked
// encrypted share: its path is only the empty mount point of its data).
int TANERecycleMkdirBinShare(const char* name, int create, int adminOnly, int reserved1,
                             int reserved2);
// Sets the access of the recycle-bin folder at path: administrators only (mode 0700) when
// adminOnly, otherwise every user, who may remove only their own entries (mode 01777).
// Returns 0, or -1 (0x1500 no such folder, 0x0E00 on failure).
int TANERecycleACLChmodBin(const char* path, int adminOnly);
