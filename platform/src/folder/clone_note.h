// The store's note of a clone between placing its folder and writing its record: a kill
// there leaves a folder full of data that no record names; the next clean-up (the system
// check, the start-up) removes it, as the clone never answered success. The record's insert
// drops the note in the same transaction.
#pragma once

#include <string>
#include <vector>

namespace tane {
namespace shareclone {

struct CloneNote {
  std::string name;        // the new share's
  std::string entity;      // the folder placed (the cipher folder of an encrypted clone)
  std::string mountPoint;  // an encrypted clone's mount point, "" otherwise
};

bool SaveCloneNote(const CloneNote& n);
bool DropCloneNote(const std::string& name);
// The notes in the store; false with the error state set when they cannot be read.
bool ReadCloneNotes(std::vector<CloneNote>* out);
// True while a clone to name runs (it holds the name's clone lock).
bool CloneRunning(const std::string& name);
// Removes what the clone of note n placed and drops the note. false when something is left.
// REQUIRES: the clone of n.name no longer runs (CloneRunning(n.name) false).
bool UndoClone(const CloneNote& n);

}  // namespace shareclone
}  // namespace tane
