// RAII owners of platform records: each releases its record with the platform's free
// function on every path. Non-copyable; get() lends the record, addr() lets a platform call
// fill or grow it, release() hands it on. Task records (VUK::TaskMgr::getTask) and key-store
// objects are shared pointers already and need no owner here.
#pragma once

#include <memory>

#include "tane/acl.h"
#include "tane/list.h"
#include "tane/sched.h"
#include "tane/share.h"
#include "tane/share_create.h"
#include "tane/snapshot.h"

namespace tane {

template <typename T, void (*Free)(T*)>
class Owner {
 public:
  Owner() = default;
  explicit Owner(T* p) : p_(p) {}
  ~Owner() { reset(); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  Owner(Owner&& o) noexcept : p_(o.release()) {}
  Owner& operator=(Owner&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  T* get() const { return p_; }
  T** addr() { return &p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(T* p = nullptr) {
    if (p_ && p_ != p) Free(p_);
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

using ShareOwner = Owner<TANESHARE, TANEShareFree>;
using ListOwner = Owner<KLIBSZLIST, KLIBCSzListFree>;
using HashOwner = Owner<KLIBSZHASH, KLIBCSzHashFree>;
using MResultOwner = Owner<KLIBCMRESULT, KLIBCMResultFree>;
using ShareArgsOwner = Owner<TANESHAREARGS, TANEShareArgsFree>;
using AclOwner = Owner<TANE_ACL, TANEACLFree>;
using SchedTaskOwner = Owner<TANESCHEDTASK, TANESchedTaskFree>;
using SnapChainOwner = Owner<TANESNAPCHAIN, TANEShareSnapEnumFree>;

}  // namespace tane
