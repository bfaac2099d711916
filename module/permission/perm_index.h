// One permission list with its names folded once, so that a name's membership costs one
// lookup instead of a walk of the list. It answers what isInPermissionList and
// IsGrpListInHash answer for the same list; the listing of many names uses it.
#pragma once

#include <string>
#include <unordered_set>

#include "tane/base/list.h"

namespace tane::module {

class PermIndex {
 public:
  // groupType: the names asked about are groups (the list's "@" entries).
  PermIndex(PKLIBSZLIST list, bool groupType);
  // As isInPermissionList(type, name, list).
  bool Has(int type, const char* name) const;
  // The same with the name's case-folded form (tane::CaseFold) given, to fold a name once
  // for all four lists.
  bool Has(int type, const char* name, const std::string& folded) const;
  // As IsGrpListInHash(list, groups): a key of groups (upper-case group names) is one of the
  // list's "@" entries.
  bool AnyGroupIn(PKLIBSZHASH groups) const;

 private:
  std::unordered_set<std::string> folded_;
  std::unordered_set<std::string> upperGroups_;
  bool hasFtp_ = false;
};

// inherit of a user whose groups are groups: "na", "cu", "rw", "ro" or "-", as
// FillInheritByList.
const char* InheritByIndex(const PermIndex& custom, const PermIndex& na, const PermIndex& rw,
                           const PermIndex& ro, PKLIBSZHASH groups);

}  // namespace tane::module
