// What the share family needs of the encryption family: the availability of gocryptfs, the
// stored password verifiers and the unmount of a share's plain view.
#pragma once

#include <string>
#include <vector>

namespace tane {
namespace enc {

// True when gocryptfs and /dev/fuse can be used.
bool Available();
// Forgets the password verifier of the share uuid (0 also when none). 0 or -1.
int RemoveVerifier(const std::string& uuid);
// Unmounts the plain view mounted at path (0 also when nothing is mounted there). 0, or -1
// with 0x0E00 when the unmount failed.
int UnmountPath(const std::string& path);

// Initialises the empty cipher folder of a new share with password (gocryptfs -init) and
// gives the password's verifier for StoreVerifier. 0, or -1 with the folder left as it was
// made (0xE700 when gocryptfs failed).
int InitFolder(const std::string& cipher, const char* password, std::string* verifier);
// Stores the verifier of share uuid (inside the caller's transaction). 0 or -1.
int StoreVerifier(const std::string& uuid, const std::string& verifier);
// For a transform into an encrypted share: initialises the empty cipher folder with
// password and stores its verifier under uuid (0 or -1), and mounts its plain view at
// mountPoint (a session of its own, like every mount; 0 or -1).
int InitCipherFolder(const std::string& uuid, const std::string& cipher, const char* password);
int MountCipherAt(const std::string& cipher, const std::string& mountPoint, const char* password);
// Whether password opens the encrypted share uuid: 1 yes, 0 no, 2 no verifier is stored
// (the cipher folder was never initialised), -1 on failure.
int CheckPassword(const std::string& uuid, const char* password);
// Stores for the share uuid `to` the password verifier of `from` (nothing when `from` has
// none): a copy of a cipher folder opens with the same password. 0 or -1.
int CopyVerifier(const std::string& from, const std::string& to);

// Waits (bounded) until no mount is under way in a cipher folder ("@name@") of the
// volumes: the gocryptfs of a request killed while it mounted goes on, and what it leaves
// is only known once it has mounted or ended.
void WaitForOrphanMounts(const std::vector<std::string>& volumes);

}  // namespace enc
}  // namespace tane
