// Share rows of the store, shared by the record and enumeration code of this folder.
#pragma once

#include <functional>
#include <string>

#include "base/store.h"
#include "tane/share/record.h"

namespace tane {
namespace share {

// The caseless lookup key of a share name.
std::string Key(const std::string& name);
// The columns that Read expects, in order.
extern const char kColumns[];
// Fills a record from a row selected with kColumns; false when its attributes are damaged.
bool Read(const store::Stmt& row, TANESHARE* share);
// Calls fn for every record in enumeration order (by caseless key) until it returns false.
// Returns false when the store failed (error state set).
bool ForEach(const std::function<bool(TANESHARE*)>& fn);
// The record of lookup key `key` as an enumeration of the current read of this thread's
// ReadScope kept it; null when none was kept (outside a scope, or not enumerated in this read).
const TANESHARE* KeptRecord(const std::string& key);

}  // namespace share
}  // namespace tane
