// Services and feasibility checks. Services are records in the store: an identifier, a
// display name, an enabled and a user-controllable flag, and the resources (shared folders,
// resource type 2) they use. Pausing records a reason; a service is paused while any
// reason stands. Feasibility rules are records too: (operation, folder, level, conflict
// text); a check lists the texts of the rules that match.
#pragma once

#include <string>
#include <vector>

#include "tane/base/list.h"

// Resource types of TANEServiceResourceReverseTraversal.
enum : int { TANE_RESOURCE_SHARE = 2 };
// Levels of TANEFeasibilityCheck.
enum : int { TANE_FEASIBILITY_HARD = 1, TANE_FEASIBILITY_SOFT = 2 };
// Operations of TANEFeasibilityCheck, with the arguments after the name that each takes.
enum : int {
  TANE_FEASIBILITY_DELETE = 0,          // none
  TANE_FEASIBILITY_RENAME = 1,          // the new name
  TANE_FEASIBILITY_MOVE = 2,            // the current volume, the new volume
  TANE_FEASIBILITY_TRANSFORM = 17,      // "encryption" or "normal"
  TANE_FEASIBILITY_CREATE = 26,         // the volume, "encryption" or "normal"
  TANE_FEASIBILITY_CLONE = 27,          // the new name, "encryption" or "normal"
  TANE_FEASIBILITY_SNAPSHOT_DROP = 36,  // none
};
// Service types of TANEServiceTypeReload.
enum : int { TANE_SERVICE_TYPE_FILE_SHARING = 8 };

struct TANESERVICE {
  std::string id;           // "taneindexd", "ftpd", ...
  std::string displayName;  // what the web client shows
  bool enabled = true;
  bool userControllable = true;
  std::vector<std::string> shares;  // shared folders the service uses
};

// Registers (or replaces) a service with its shares. Returns 0 or -1.
int TANEServiceAdd(const TANESERVICE& service);
// Removes a service with its shares and pause reasons. 0, or -1 with 0x1500.
int TANEServiceRemove(const char* id);
// Pushes every service id, sorted, into *list; returns the count or -1.
int TANEServiceEnum(PKLIBSZLIST* list);

// 1 when the service is enabled, 0 when not or unknown, -1 on failure.
int KLIBServiceIsEnabled(const char* id);
// 1 when users may switch the service on and off, 0 when not or unknown, -1 on failure.
int TANEServiceIsUserControllable(const char* id);
// Copies the display name into buf; returns its length, or -1 (0x1500 unknown service,
// 0x0D00 when it does not fit).
int KLIBServicecfgDisplayNameGet(const char* id, char* buf, int size);
// Pushes the ids of the services that use the resource (type TANE_RESOURCE_SHARE: a share
// name, caseless) into *list, sorted. Returns 0 (also when none), or -1.
int TANEServiceResourceReverseTraversal(const char* resource, int type, PKLIBSZLIST* list);

// Records reason as a pause reason of the service. 0, or -1 (0x1500 unknown service).
int KLIBServicePauseByReason(const char* id, const char* reason);
// Removes the pause reason (0 also when it was not recorded), or -1 (0x1500).
int KLIBServiceResumeByReason(const char* id, const char* reason);
// 1 when reason is recorded for the service, 0 when not, -1 on failure.
int TANEServiceIsPausedByReason(const char* id, const char* reason);

// Asks the services of a type to reload their configuration (8: the file-sharing
// services, which re-read the share records). Records the reload; returns 0 or -1.
int TANEServiceTypeReload(int type);
// How many reloads of type were recorded (the file-sharing services read it), or -1.
long TANEServiceTypeReloadCount(int type);

// Adds a feasibility rule: operation op on folder (caseless; "*" matches every folder)
// conflicts at level with the text. Returns 0 or -1.
int TANEFeasibilityRuleAdd(int op, const char* folder, int level, const char* text);
// Removes every rule of op (all operations when op is -1). Returns 0 or -1.
int TANEFeasibilityRuleClear(int op);
// Pushes into *list the texts of the rules of operation op and level that match name, in
// the order they were added, and returns their number (0: no conflict), or -1. The
// arguments after name describe the operation (a new name, volumes, "encryption") and end
// at the first null. Besides the stored rules, a soft check of a move to another volume
// always reports what the move drops: the folder's snapshots (their count), and its
// snapshot schedule when the new volume is not btrfs.
int TANEFeasibilityCheck(int op, int level, PKLIBSZLIST* list, const char* name,
                         const char* a1 = nullptr, const char* a2 = nullptr,
                         const char* a3 = nullptr);
