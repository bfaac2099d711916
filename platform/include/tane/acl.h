// Access-control lists, kept in an extended attribute of each file and folder. An entry
// (ACE) has an id type (1 user, 4 group), an id, a permission mask, 16-bit inheritance
// flags and an allow flag; an entry appended to a list belongs to the list.
#pragma once

#include <vector>

struct _tag_TANE_ACE_ {
  int idType = 0;
  unsigned int id = 0;
  unsigned int mask = 0;
  unsigned short inherit = 0;
  int allow = 1;
};
typedef _tag_TANE_ACE_ TANE_ACE;

struct _tag_TANE_ACL_ {
  int nAce = 0;            // entry count
  unsigned int flags = 0;  // flag word
  std::vector<TANE_ACE> aces;
};
typedef _tag_TANE_ACL_ TANE_ACL;

// A new empty list (n: expected entries); null with the error state set on failure.
TANE_ACL* TANEACLAlloc(int n);
void TANEACLFree(TANE_ACL* acl);
