// The tests' builder of one access-control entry, so that a list of entries reads as a
// table: Ace(idType, id, mask, allow), inherited by files and folders below (6) unless the
// inheritance is given.
#pragma once

#include "tane/share/acl.h"

namespace tane_test {

inline TANE_ACE Ace(int type, unsigned int id, unsigned int mask, int allow,
                    unsigned short inherit = 6) {
  TANE_ACE e;
  e.idType = type;
  e.id = id;
  e.mask = mask;
  e.allow = allow;
  e.inherit = inherit;
  return e;
}

}  // namespace tane_test
