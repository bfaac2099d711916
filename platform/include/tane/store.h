// The record store's connection, as far as programs and tests that switch roots see it.
#pragma once

namespace tane {
namespace store {
// Closes this process's record-store connection; the next use reopens it under the
// current root (tests that switch roots call it after ResetRoot).
void Close();
}  // namespace store
}  // namespace tane
