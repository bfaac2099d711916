// Indexing requests: what the indexing service is asked to (re)index. The platform records
// each request in the store; the service (or a test) reads them back.
#pragma once

#include "tane/base/list.h"

// Asks the indexing service to index path with flags (3: the folder and everything below).
// Returns 0, or -1 (0x0D00 null path, 0xF800 store failure).
int KLIBTaneIndexAdd(const char* path, int flags);
// Pushes the paths of the recorded requests with flags, oldest first, into *list as
// "<flags>:<path>"; returns their number or -1.
int TANETaneIndexRequestEnum(PKLIBSZLIST* list);
