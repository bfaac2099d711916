// Allocation of access-control list records.
#include <cstddef>
#include <new>

#include "base/alloc.h"
#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/base/testing.h"

// Allocates an ACL record, reserving room for n entries but for no more than 1024 up front;
// TANEACLFree below destroys it.
TANE_ACL* TANEACLAlloc(int n) {
  TANE_FAULT_POINT_RET("TANEACLAlloc", nullptr);
  TANE_ACL* acl = tane::NewOrOom<TANE_ACL>();
  if (!acl) return nullptr;
  if (n > 0) acl->aces.reserve(static_cast<size_t>(n < 1024 ? n : 1024));
  return acl;
}

void TANEACLFree(TANE_ACL* acl) { delete acl; }
