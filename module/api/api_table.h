// The exported method table of the module.
#pragma once

#include "tane_webapi/module_table.h"

// Exported with C linkage: the host finds GetAPITable with dlsym; it returns gTable.
extern "C" {
__attribute__((visibility("default"))) extern const TANE::APITableRow gTable[];
__attribute__((visibility("default"))) void* GetAPITable();
}
