// The exported method table of the module, and what the host must know beside it.
#pragma once

#include "tane_webapi/module_table.h"

// Exported with C linkage: the host finds GetAPITable and GetAPIModuleFacts with dlsym; they
// return gTable and gFacts.
extern "C" {
__attribute__((visibility("default"))) extern const TANE::APITableRow gTable[];
__attribute__((visibility("default"))) extern const TANE::APIModuleFacts gFacts;
__attribute__((visibility("default"))) void* GetAPITable();
__attribute__((visibility("default"))) const TANE::APIModuleFacts* GetAPIModuleFacts();
}
