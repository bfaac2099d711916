// Enumeration and lookups of users and groups of the three account sources (1 local,
// 2 domain, 8 directory) and of the system's internal users. Names are compared without
// regard to case (full Unicode case folding). Domain accounts are named "DOMAIN\account",
// directory accounts "account@domain".
//
// Enumerations walk the matching records in a stable order (by case-folded name), call
// the callback for the records of the page [offset, offset + limit) (limit -1: to the end)
// and return the number of all matching records, or -1 with the error state set: 0xE500
// when the record store cannot be read, or the callback's own error when it fails.
#pragma once

#include "tane/base/list.h"
#include "tane/account/user.h"

// Account sources of the enumerations.
enum : int { TANE_ACCOUNT_LOCAL = 1, TANE_ACCOUNT_DOMAIN = 2, TANE_ACCOUNT_DIRECTORY = 8 };

// Called once per record of the page with the record and the caller's argument; a negative
// answer stops the enumeration (which then fails).
typedef int (*KLIBUSERENUMCB)(const TANEUSERREC* user, void* arg);
typedef int (*KLIBGROUPENUMCB)(const TANEGROUPREC* group, void* arg);

// Users (not internal ones) of source whose name contains search (null or "" matches all).
// domain (null or ""): every user of the source. Otherwise, for the domain source, the
// users of that domain ("DOMAIN\...") or, when an organisational unit of that name is
// registered, its members; for the directory source, the users whose name ends in
// "@domain". flags is reserved (callers pass 1).
int KLIBUserInfoEnumBySubstr(int source, const char* domain, int offset, int limit,
                             const char* search, int flags, KLIBUSERENUMCB callback, void* arg);
// Groups, with the same selection as users.
int KLIBGroupInfoEnumBySubstr(int source, const char* domain, int offset, int limit,
                              const char* search, int flags, KLIBGROUPENUMCB callback, void* arg);
// The system's internal users whose name contains search. source 0 means every source;
// flags is reserved (callers pass 1).
int KLIBUserInfoEnumInternalUsers(int offset, int limit, const char* search, int source, int flags,
                                  KLIBUSERENUMCB callback, void* arg);

// The groups of user as a new hash: key the group name in upper case (KLIBCUnicodeUTF8StrUpper)
// when upperKeys is nonzero, else as stored; value the group name as stored. flags is
// reserved (1). Null with 0x1500 when there is no such user, or another error.
PKLIBSZHASH KLIBGroupInfoHashGet(const char* user, int upperKeys, int flags);

// 1 when group is the administrators group, 0 when not.
int TANEGroupIsAdminGroup(const char* group);
// 1 when user is a member of the administrators group, 0 when not (also for an unknown
// name), -1 on failure. flags is reserved (0 or 1).
int KLIBGroupIsAdminGroupMem(const char* user, int flags);
// For a listing that asks KLIBGroupIsAdminGroupMem of every account of a page: Begin reads
// the administrators' members once, and until the matching End the calling thread's
// KLIBGroupIsAdminGroupMem answers from that copy. Scopes nest. Begin returns 0, or -1 (no
// scope is opened then).
int KLIBGroupAdminMemCacheBegin();
void KLIBGroupAdminMemCacheEnd();

// The account name as the store keeps it (the resolved letter case) of a user or group
// named name, into buf. Returns 0, or -1 (0x1500 no such account, 0x0D00 when it does not
// fit).
int KLIBUserRealNameGet(const char* name, char* buf, int size);
int KLIBGroupRealNameGet(const char* name, char* buf, int size);

// uid or gid of a user or group named name: 0, or -1 with 0x1500.
int TANEUserGet(const char* name, unsigned int* uid);
int TANEGroupGet(const char* name, unsigned int* gid);
// The name of the user with uid, or of the group with gid, into buf: 0, or -1 (0x1500).
int TANEUserNameByUid(unsigned int uid, char* buf, int size);
int TANEGroupNameByGid(unsigned int gid, char* buf, int size);
