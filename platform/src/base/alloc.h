// Making a platform record on the heap without exceptions crossing the boundary: the one
// shape every Alloc call of the platform shares (a record, or nullptr with 0x0100 set).
#pragma once

#include <new>
#include <utility>

#include "tane/base/error.h"

namespace tane {

// A new T made from args, or nullptr with the out-of-memory error set.
template <class T, class... Args>
T* NewOrOom(Args&&... args) {
  T* made = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!made) KLIBCErrSet(TANE_ERR_OOM);
  return made;
}

}  // namespace tane
