// One access-control entry, as the ACL tests write and expect them.
#pragma once

#include "tane/share/acl.h"

namespace tane_test {

// An entry of type (user, group...) for id with the rights mask, allowing or denying; the
// inherit flags default to 6 (files and folders below inherit it).
inline TANE_ACE Ace(int type, unsigned id, unsigned mask, int allow, unsigned short inherit = 6) {
  TANE_ACE e;
  e.idType = type;
  e.id = id;
  e.mask = mask;
  e.allow = allow;
  e.inherit = inherit;
  return e;
}

}  // namespace tane_test
