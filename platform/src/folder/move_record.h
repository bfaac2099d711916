// The store's note of a move in progress, so that the next attempt finds what a killed move
// left: a half-made destination (phase "copying"), a source left after the switch
// ("switched"), a conversion in place caught between its two renames ("swapping"), and a
// source still read-only.
#pragma once

#include <string>
#include <vector>

namespace tane {
namespace sharemove {

struct MoveNote {
  std::string uuid;
  std::string phase;          // "copying", "swapping", "switched"
  std::string source;         // the folder copied from (entity: the cipher folder if encrypted)
  std::string sourceMount;    // an encrypted source's mount point ("" otherwise)
  std::string dest;           // the folder the platform made
  std::string destMount;      // an encrypted destination's mount point ("" otherwise)
  std::string readOnly;       // how the source was made read-only: "subvol", "bind" or ""
  std::string kind = "move";  // "move", "encrypt" or "decrypt"
  // A transform in place: the share's path, made an empty mount point again ("encrypt") or
  // given the plain copy ("decrypt") once the source is gone.
  std::string final;
};

// Stores (replaces) the note of note.uuid. false with the error state set.
bool SaveNote(const MoveNote& note);
bool DropNote(const std::string& uuid);
// Makes the source of a note read-only / writable again (as note.readOnly says).
bool SourceReadOnly(MoveNote* note);
void SourceWritable(const MoveNote& note);
// The notes in the store. false with the error state set when they cannot be read.
bool ReadNotes(std::vector<MoveNote>* out);
// Finishes or undoes what note n describes and drops it. false when something is left (the
// note stays); a folder renamed aside that is still being removed counts as done.
// REQUIRES: n's move or transform no longer runs (sharetask::TaskRunning(n.uuid) false).
bool CleanNote(const MoveNote& n);
// CleanNote of every note whose move or transform no longer runs. false when one could not
// be cleaned.
bool CleanNotes();

}  // namespace sharemove
}  // namespace tane
