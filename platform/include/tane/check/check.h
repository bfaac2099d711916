// The system check: what a crash can leave between the records and the folders of the
// shares, of background tasks (moves, transforms, restores, clones, the key store's changes
// of location), and the store's own integrity. `tanectl system check [--repair]` and the
// server's start-up run it.
#pragma once

#include <string>
#include <vector>

// Kinds of finding.
enum : int {
  TANE_CHECK_STORE = 1,             // the store's integrity check failed (never repaired)
  TANE_CHECK_DELETING = 2,          // a deletion stopped half-way (repair: finish it)
  TANE_CHECK_NO_FOLDER = 3,         // a record whose folder is gone (TANE_CHECK_REPAIR_ALL:
                                    // drop the record)
  TANE_CHECK_CIPHER_UNINIT = 4,     // an encrypted record whose cipher folder was never
                                    // initialised (repair: remove the share when it holds
                                    // nothing)
  TANE_CHECK_NO_RECORD = 5,         // a share folder without a record (repair: remove it
                                    // when empty)
  TANE_CHECK_CIPHER_NO_RECORD = 6,  // a cipher folder without a record (repair: remove it
                                    // when it holds no data)
  TANE_CHECK_STRAY_MOUNT = 7,       // an encrypted view mounted on a volume's folder that no
                                    // encrypted record names, e.g. by a gocryptfs that
                                    // outlived a killed request (TANE_CHECK_REPAIR_ALL:
                                    // unmount it)
  TANE_CHECK_KEY_NO_RECORD = 8,     // an automatic-mount key whose share record is gone
                                    // (name: the share's uuid; repair: remove the key)
  TANE_CHECK_TASK_UNFINISHED = 9,   // a move, transform, restore or clone that a kill left
                                    // half done (name: the share's uuid, a clone's new name;
                                    // path: the folder it made; repair: finish it, or undo
                                    // it when it had not switched; a clone is undone)
  TANE_CHECK_TASK_LEFTOVER = 10,    // what a killed task left: "@clone.*", "@clonesrc.*",
                                    // "@restore.*", "@tane-removing.*" on a volume, a
                                    // ".keystore.tmp.*" in a key store's folder (repair:
                                    // remove it)
  TANE_CHECK_KEYSTORE_MOVE = 11,    // a change of the key store's location that a kill
                                    // left half done (name: the new location; repair:
                                    // finish it when the new store is whole, else undo it)
};

struct TANECHECKFINDING {
  int kind = 0;
  std::string name;  // the share name ("" for the store)
  std::string path;  // the folder concerned
  bool repaired = false;
  std::string detail;  // why it was left when not repaired, or the store's answer
};

// What TANESystemCheck mends.
enum : int {
  TANE_CHECK_REPORT = 0,        // nothing: it only reports
  TANE_CHECK_REPAIR_CRASH = 1,  // what a crash of create or delete leaves (the start-up)
  TANE_CHECK_REPAIR_ALL = 2,    // that, records whose folder is gone and stray views
};

// Compares every share record with the folders of the registered volumes and checks the
// store; with repair, mends what it safely can (never removing a folder that holds data).
// Holds the share lock ("/tmp/sharelock": shared to report, exclusive to repair) so that
// no create or delete runs meanwhile. Returns the number of findings left unrepaired (0:
// all is well), or -1 with the error state set (0x0400 the lock was not had in time).
int TANESystemCheck(int repair, std::vector<TANECHECKFINDING>* findings);

// The text name of a finding kind ("store", "deleting", "no-folder", ...).
const char* TANESystemCheckKindName(int kind);
