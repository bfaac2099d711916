// The domain and directory state of the system: joined to a Windows domain (with its
// workgroup, whether its account database is being built and whether trusted domains are
// enabled), bound to a directory server, and the organisational units of the domain with
// their member accounts. Kept in the record store; set with `tanectl system domain|ldap`.
#pragma once

#include "tane/base/list.h"

// Nonzero when the system is joined to a domain.
int TANEWinsIsJoined();
// Nonzero while the domain's account database is being built.
int TANEWinsIsDbBuilding();
// Nonzero when accounts of trusted domains are enabled.
int TANEWinIsEnableTrustDomain();
// Copies the workgroup (the domain's short name; "WORKGROUP" when none was set) into buf.
// Returns 0, or nonzero on failure (it does not fit, or the store cannot be read).
int TANEWorkgroupGet(char* buf, int size);
// Nonzero when the system is bound to a directory server.
int TANELDAPIsBinded();

// Pushes into *out the names of in (domain accounts, "DOMAIN\account") that are members of
// the organisational unit ou, groups when isGroup is nonzero, else users; a page of
// [offset, offset + limit) of them (limit -1: all), in the order of in. search (null: none)
// narrows to names containing it, caseless; flags is reserved (0) and keepOrder must be 1.
// Returns the number of names pushed, or -1 (0x1500 unknown unit).
int TANEWinsDNUGPagingEnumInclude(PKLIBSZLIST* out, PKLIBSZLIST in, int isGroup, int offset,
                                  int limit, const char* search, const char* ou, int flags,
                                  int keepOrder);

// Setters (0 or -1).
int TANEWinsJoinSet(int joined, const char* workgroup);  // workgroup null: unchanged
int TANEWinsDbBuildingSet(int building);
int TANEWinTrustDomainSet(int enabled);
int TANELDAPBindSet(int bound);
// Registers account (a user, or a group when isGroup) as a member of the unit ou.
int TANEWinsOUMemberAdd(const char* ou, const char* account, int isGroup);
