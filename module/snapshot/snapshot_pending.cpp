// Methods of ShareSnapshotHandler that are not built yet: each answers the default error 3300.
// (All of them are built now.)
#include "snapshot/snapshot_handler.h"
