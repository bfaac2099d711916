// The exported method table of the module.
#pragma once

#include "tane_webapi/module_table.h"

extern "C" {
extern const TANE::APITableRow gTable[];
void* GetAPITable();
}
