// The RAII owner of a platform record: it releases the record with the platform's free
// function on every path; each family's header names the owners of its records (ShareOwner,
// ListOwner, ...). Non-copyable; get() lends the record, addr() lets a platform call fill or
// grow it, release() hands it on. Task records (VUK::TaskMgr::getTask) and key-store objects
// are shared pointers already and need no owner.
#pragma once

#include <memory>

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

}  // namespace tane
