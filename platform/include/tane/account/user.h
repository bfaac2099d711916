// Users and groups, as far as login and the administrator check need them. Later families
// (user_enum.h) add enumeration. Account sources: 1 local, 2 domain, 8 directory.
#pragma once

#include <string>
#include <vector>

enum : int { TANE_SRC_LOCAL = 1, TANE_SRC_DOMAIN = 2, TANE_SRC_DIRECTORY = 8 };

struct TANEUSERREC {
  std::string name;
  unsigned int uid = 0;
  int source = TANE_SRC_LOCAL;
  std::string realName;
  bool internal = false;  // a system-internal user
};

struct TANEGROUPREC {
  std::string name;
  unsigned int gid = 0;
  int source = TANE_SRC_LOCAL;
  std::string realName;
};

// Adds a user; password (may be null: no login) is stored only as a libsodium hash.
// uid 0 picks the next free one. Returns 0 or -1 (0x1300 when the name exists).
int TANEUserAdd(const TANEUSERREC& user, const char* password);
int TANEUserSetPassword(const char* name, const char* password);
// 1 when password is the user's, 0 when not (or no such user), -1 on failure.
int TANEUserCheckPassword(const char* name, const char* password);
// Adds a group (gid 0: next free). Returns 0 or -1.
int TANEGroupAdd(const TANEGROUPREC& group);
// Adds user to group. Returns 0 or -1.
int TANEGroupAddMember(const char* group, const char* user);
// 1 when user is a member of group (names caseless), 0 when not, -1 on failure.
int TANEGroupHasMember(const char* group, const char* user);
// Reads a user or group by name (caseless); 0, or -1 with 0x1500.
int TANEUserRecGet(const char* name, TANEUSERREC* user);
int TANEGroupRecGet(const char* name, TANEGROUPREC* group);
// The stored password hash of a user (for a check made outside the store's lock): 1 with
// *hash set, 0 when there is no such user or it has no password, -1 on failure.
int TANEUserPasswordHash(const char* name, std::string* hash);
