// The copy of a move or a transform: what `cp -a` keeps (data, owners, modes, times,
// extended attributes with the ACL, hard and symbolic links, FIFOs and devices, nested
// subvolumes as folders), through the platform's tree walker; a mount inside the folder
// fails the copy, it is never entered.
#pragma once

#include <csignal>
#include <cstdint>
#include <set>
#include <string>

#include "tane/folder/move.h"

namespace tane {
namespace sharemove {

// Copies the contents and the metadata of folder src into the existing empty folder dst.
// skip: folders below src not to enter (bound snapshot folders). cb (may be null) gets the
// bytes of file data copied (a hard link counts its file's size), a few calls per second and
// once at the end. stop: checked between entries and chunks. Returns 0, or -1 with 0x6400
// (stopped), 0x0B00 (a write failed: the destination is full), 0x9A00 (a mount inside src)
// or 0x0E00.
int CopyTree(const std::string& src, const std::string& dst, const std::set<std::string>& skip,
             TANESHAREMOVECB cb, const volatile sig_atomic_t* stop);

}  // namespace sharemove
}  // namespace tane
