// Accessors of a share record's status word, named attributes and permission lists.
#include <cstdlib>
#include <string>

#include "tane/share/acl.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"
#include "tane/account/user.h"

namespace {

int GetBit(PTANESHARE share, unsigned int bit, int* value) {
  if (!share || !value) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  *value = (share->fStatus & bit) ? 1 : 0;
  return 0;
}

int SetBit(PTANESHARE share, unsigned int bit, int value) {
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (value) {
    share->fStatus |= bit;
  } else {
    share->fStatus &= ~bit;
  }
  return 0;
}

int GetIntAttr(PTANESHARE share, const char* key, int def, int* value) {
  if (!share || !value) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  const char* v = TANEShareAttrGet(share, key);
  *value = (v && *v) ? atoi(v) : def;
  return 0;
}

int SetIntAttr(PTANESHARE share, const char* key, int value) {
  if (!share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  TANEShareAttrSet(share, key, std::to_string(value).c_str());
  return 0;
}

}  // namespace

int KLIBShareDescriptionSet(PTANESHARE share, const char* desc) {
  TANE_FAULT_POINT("KLIBShareDescriptionSet");
  if (!share || !desc) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  share->szComment = desc;
  return 0;
}

int KLIBShareBrowseableGet(PTANESHARE share, int* value) {
  TANE_FAULT_POINT("KLIBShareBrowseableGet");
  return GetIntAttr(share, TANE_SHARE_ATTR_BROWSEABLE, 1, value);
}
int KLIBShareBrowseableSet(PTANESHARE share, int value) {
  TANE_FAULT_POINT("KLIBShareBrowseableSet");
  return SetIntAttr(share, TANE_SHARE_ATTR_BROWSEABLE, value ? 1 : 0);
}
int KLIBShareHideUnreadableSet(PTANESHARE share, int value) {
  TANE_FAULT_POINT("KLIBShareHideUnreadableSet");
  return SetBit(share, TANE_SHARE_ST_HIDE_UNREADABLE, value);
}
int KLIBShareRecycleStatusSet(PTANESHARE share, int value) {
  TANE_FAULT_POINT("KLIBShareRecycleStatusSet");
  return SetBit(share, TANE_SHARE_ST_RECYCLE, value);
}
int KLIBShareRecycleAdminOnlyStatusSet(PTANESHARE share, int value) {
  TANE_FAULT_POINT("KLIBShareRecycleAdminOnlyStatusSet");
  return SetBit(share, TANE_SHARE_ST_RECYCLE_ADMIN, value);
}
int KLIBShareAdvancePrivGet(PTANESHARE share, int* mask) {
  TANE_FAULT_POINT("KLIBShareAdvancePrivGet");
  return GetIntAttr(share, TANE_SHARE_ATTR_ADV_PRIV, 0, mask);
}
int KLIBShareAdvancePrivSet(PTANESHARE share, int mask) {
  TANE_FAULT_POINT("KLIBShareAdvancePrivSet");
  if (mask < 0 || mask > 7) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  return SetIntAttr(share, TANE_SHARE_ATTR_ADV_PRIV, mask);
}
int KLIBShareIsEncryptionGet(PTANESHARE share, int* value) {
  TANE_FAULT_POINT("KLIBShareIsEncryptionGet");
  return GetBit(share, TANE_SHARE_ST_ENCRYPTED, value);
}
int KLIBShareIsEncryptionSet(PTANESHARE share, int value) {
  TANE_FAULT_POINT("KLIBShareIsEncryptionSet");
  return SetBit(share, TANE_SHARE_ST_ENCRYPTED, value);
}
int KLIBShareIsEncryptedGet(PTANESHARE share, int* state) {
  TANE_FAULT_POINT("KLIBShareIsEncryptedGet");
  if (GetBit(share, TANE_SHARE_ST_ENCRYPTED, state) < 0) return -1;
  *state = (*state && (share->fStatus & TANE_SHARE_ST_UNMOUNTED)) ? 1 : 0;
  return 0;
}
int KLIBShareIsAutoDecryptGet(PTANESHARE share, int* value) {
  TANE_FAULT_POINT("KLIBShareIsAutoDecryptGet");
  return GetBit(share, TANE_SHARE_ST_AUTO_DECRYPT, value);
}
int KLIBShareIsAutoDecryptSet(PTANESHARE share, int value) {
  TANE_FAULT_POINT("KLIBShareIsAutoDecryptSet");
  return SetBit(share, TANE_SHARE_ST_AUTO_DECRYPT, value);
}
int KLIBShareEncKeyLengthGet(PTANESHARE share, int* bytes) {
  TANE_FAULT_POINT("KLIBShareEncKeyLengthGet");
  return GetIntAttr(share, TANE_SHARE_ATTR_KEY_LENGTH, 32, bytes);
}
int KLIBShareIsWinShareGet(PTANESHARE share, int* value) {
  TANE_FAULT_POINT("KLIBShareIsWinShareGet");
  return GetIntAttr(share, TANE_SHARE_ATTR_WIN_SHARE, 0, value);
}
int KLIBShareIsWinShareSet(PTANESHARE share, int value) {
  TANE_FAULT_POINT("KLIBShareIsWinShareSet");
  return SetIntAttr(share, TANE_SHARE_ATTR_WIN_SHARE, value ? 1 : 0);
}
int KLIBShareIsSkipSmbPermGet(PTANESHARE share, int* value) {
  TANE_FAULT_POINT("KLIBShareIsSkipSmbPermGet");
  return GetIntAttr(share, TANE_SHARE_ATTR_SKIP_SMB_PERM, 0, value);
}
int KLIBShareIsSkipSmbPermSet(PTANESHARE share, int value) {
  TANE_FAULT_POINT("KLIBShareIsSkipSmbPermSet");
  return SetIntAttr(share, TANE_SHARE_ATTR_SKIP_SMB_PERM, value ? 1 : 0);
}
int KLIBShareACLStatusGet(PTANESHARE share, int* status) {
  TANE_FAULT_POINT("KLIBShareACLStatusGet");
  return GetBit(share, TANE_SHARE_ST_ACL, status);
}
int KLIBShareACLStatusSet(PTANESHARE share, int status) {
  TANE_FAULT_POINT("KLIBShareACLStatusSet");
  return SetBit(share, TANE_SHARE_ST_ACL, status);
}
int KLIBShareIsClusterGet(PTANESHARE share, int* value) {
  TANE_FAULT_POINT("KLIBShareIsClusterGet");
  return GetBit(share, TANE_SHARE_ST_CLUSTER, value);
}

int KLIBSharePrivListSet(PTANESHARE share, const char* na, const char* rw, const char* ro) {
  TANE_FAULT_POINT("KLIBSharePrivListSet");
  if (!share || !na || !rw || !ro) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  share->szNAList = na;
  share->szRWList = rw;
  share->szROList = ro;
  return 0;
}

namespace {

// 1 when the comma-separated list names user or a group of user, 0 when not, -1.
int ListNames(const std::string& list, const char* user) {
  PKLIBSZLIST items = KLIBCSzListAlloc(16);
  if (!items) return -1;
  int found = 0;
  if (KLIBCStrSep(list.c_str(), ",", &items) < 0) found = -1;
  for (int i = 0; found == 0 && i < items->nItem; ++i) {
    const char* item = KLIBCSzListGet(items, i);
    if (item[0] == '@') {
      int member = TANEGroupHasMember(item + 1, user);
      if (member < 0) {
        if (KLIBCErrGet() != TANE_ERR_NOT_FOUND) found = -1;  // a group that is gone counts as none
      } else if (member == 1) {
        found = 1;
      }
    } else if (KLIBCUnicodeUTF8StrCaseCmp(item, user) == 0) {
      found = 1;
    }
  }
  KLIBCSzListFree(items);
  return found;
}

}  // namespace

int KLIBShareUserRightGet(const char* user, PTANESHARE share) {
  TANE_FAULT_POINT("KLIBShareUserRightGet");
  if (!user || !share) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // A folder in ACL mode keeps its rights in the ACL of its folder (its lists are empty).
  if (share->fStatus & TANE_SHARE_ST_ACL) return TANEShareUserAclRight(share, user);
  const struct {
    const std::string* list;
    int right;
  } kOrder[] = {{&share->szNAList, TANE_RIGHT_NA},
                {&share->szRWList, TANE_RIGHT_RW},
                {&share->szROList, TANE_RIGHT_RO}};
  for (const auto& o : kOrder) {
    int r = ListNames(*o.list, user);
    if (r < 0) return -1;
    if (r == 1) return o.right;
  }
  return TANE_RIGHT_NONE;
}
