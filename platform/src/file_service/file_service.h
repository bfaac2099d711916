// What the file-service folder's sources share: the paths under the root, the accounts that
// reach Samba, and the checks that keep outside text from changing Samba's configuration.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tane/share/record.h"

namespace tane {
namespace file_service {

// The service id of the file service (its pauses make every folder unavailable).
extern const char kServiceId[];

// Folders and files under the root.
extern const char kDir[];         // "/usr/tane/etc/samba": the layer's own files
extern const char kSharesConf[];  // the included configuration
extern const char kPasswd[];      // the account files (nss_wrapper's passwd and group)
extern const char kGroup[];
extern const char kPrivateDir[];  // Samba's private folder (password store, secrets)
extern const char kStateDir[];    // "/var/lib/tane/samba": lock, state and cache folders
extern const char kPidDir[];
extern const char kLogDir[];

// A local account as Samba's programs see it.
struct Account {
  std::string name;
  unsigned int id = 0;
  std::vector<std::string> members;  // groups: member user names
};
// The local users and groups that reach Samba (local source, not internal, names that the
// account files can hold), by name. False when the store failed.
bool ReadAccounts(std::vector<Account>* users, std::vector<Account>* groups);
// The texts of the account files for those accounts (root, the guest "nobody" and their
// groups come first).
std::string PasswdText(const std::vector<Account>& users);
std::string GroupText(const std::vector<Account>& groups);

// True when text can stand in Samba's configuration as itself: no control character, no "%"
// (Samba's substitutions), no "\" at its end (a continued line), no blank at either end.
bool ConfSafe(const std::string& text);
// A section name Samba reads back as it is and that names no special section ("global",
// "homes", "printers", "print$", "ipc$"): ConfSafe, no "[" or "]", no two blanks in a row.
bool SectionSafe(const std::string& name);
// A description made safe: control characters become blanks, "%" becomes "_", trailing "\"
// and the blanks at either end go.
std::string SafeComment(const std::string& text);

// True when one list of a record ("bob,@staff,ftp") names the guest entry "ftp".
bool NamesGuest(const std::string& list);

// Sets the POSIX ACL (access and default) of the share's folder from each account's right on
// it. False with the error state set (0xD900: the file system keeps no POSIX ACL).
bool MirrorRights(TANESHARE* share, const std::vector<Account>& users);

// The shares' configuration from the records; offered is called for each share that has a
// section. False when the store failed.
bool BuildConf(std::string* text, const std::function<void(TANESHARE*)>& offered);

// Writes text to the file under the root by a rename of a complete temporary file, when the
// file does not hold it already. False with the error state set.
bool WriteIfChanged(const std::string& path, const std::string& text, unsigned int mode);

}  // namespace file_service
}  // namespace tane
