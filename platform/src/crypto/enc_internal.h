// What the share family needs of the encryption family: the availability of gocryptfs, the
// stored password verifiers and the unmount of a share's plain view.
#pragma once

#include <string>

namespace tane {
namespace enc {

// True when gocryptfs and /dev/fuse can be used.
bool Available();
// Forgets the password verifier of the share uuid (0 also when none). 0 or -1.
int RemoveVerifier(const std::string& uuid);
// Unmounts the plain view mounted at path (0 also when nothing is mounted there). 0, or -1
// with 0x0E00 when the unmount failed.
int UnmountPath(const std::string& path);

// Whether password opens the encrypted share uuid: 1 yes, 0 no, 2 no verifier is stored
// (the cipher folder was never initialised), -1 on failure.
int CheckPassword(const std::string& uuid, const char* password);
// Stores for the share uuid `to` the password verifier of `from` (nothing when `from` has
// none): a copy of a cipher folder opens with the same password. 0 or -1.
int CopyVerifier(const std::string& from, const std::string& to);

}  // namespace enc
}  // namespace tane
