// The file service: Samba (smbd) serves the shared folders as their records say. The layer
// writes one configuration file of its own, "/usr/tane/etc/samba/shares.conf" under the root,
// that the Samba configuration includes; the account files Samba's programs read the users
// and groups from (nss_wrapper: "passwd" and "group" beside it); the rights of each offered
// folder as the kernel's POSIX ACL of its top folder; and it asks the running smbd to reload.
// The layer is on while the folder "/usr/tane/etc/samba" exists under the root (the package
// or `tanectl system file-service conf` makes it); otherwise every call does nothing.
#pragma once

#include <string>
#include <vector>

// 1 when the file service is on (its folder exists), 0 when not.
int TANEFileServiceActive();
// Writes the shares' configuration and the account files from the records, mirrors the rights
// into each offered folder and asks smbd to reload (`smbcontrol smbd reload-config`; a smbd
// that is not running is not an error). 0 (also when the service is off), or -1.
int TANEFileServiceApply();
// The configuration the records give now (what TANEFileServiceApply writes). 0 or -1.
int TANEFileServiceConfText(std::string* text);
// Stores the user's password in Samba's password store (smbpasswd, the password on standard
// input), after writing the account files so that Samba knows the account. 0 (also when the
// service is off), or -1 (0x0D00 a password with a control character, 0x1500 no such local
// user, 0x0E00 smbpasswd failed).
int TANEFileServiceUserPassword(const char* name, const char* password);

// Writes a Samba configuration of the project's own, "/etc/samba/smb.conf" under the root,
// serving 127.0.0.1:port with its lock, state, cache, pid, private and log folders under the
// root, Samba's password store at "/usr/tane/etc/private/samba/passdb.tdb" and the shares'
// file included; makes the service's folder. Refused (0x0D00) when the root is "/": the
// machine's own smb.conf belongs to its administrator. 0 or -1.
int TANEFileServiceWriteMainConf(int port);
// The Samba configuration file the programs are given: "/etc/samba/smb.conf" under the root.
std::string TANEFileServiceMainConfPath();
// The environment entries ("NAME=value") that Samba's programs run with, so that they read
// the accounts from the layer's account files.
std::vector<std::string> TANEFileServiceEnv();
// The command line of the server: smbd in the foreground with the main configuration.
std::vector<std::string> TANEFileServiceSmbdArgv();
// smbd's command line and environment (the process's own environment after the layer's
// entries), made ready before a fork so that the child only has to call Exec.
class TANEFileServiceSmbdCommand {
 public:
  TANEFileServiceSmbdCommand();
  TANEFileServiceSmbdCommand(const TANEFileServiceSmbdCommand&) = delete;
  TANEFileServiceSmbdCommand& operator=(const TANEFileServiceSmbdCommand&) = delete;
  // Replaces the process with smbd; returns only when execve failed (errno set).
  void Exec() const;

 private:
  std::vector<std::string> argv_, env_;
  std::vector<char*> args_, envp_;
};
// The processes running with this root's main configuration (smbd, and the RPC helpers
// samba-dcerpcd and rpcd_* that it starts on demand, which lead sessions of their own and
// otherwise end only after idling), found by their "--configfile=" argument.
std::vector<int> TANEFileServiceProcesses();
