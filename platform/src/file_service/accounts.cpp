// The layer's shared pieces: its paths, the accounts that reach Samba and their files, the
// checks of text put into Samba's configuration, and replacing a file whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "file_service/file_service.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/root.h"
#include "tane/account/user.h"
#include "tane/base/unique_fd.h"
#include "tane/base/write_all.h"

namespace tane {
namespace file_service {

// Turns the store's local users and groups into the passwd and group texts that Samba's programs
// read, and checks or cleans text bound for its configuration. ReadAccounts fills two lists,
// PasswdText and GroupText turn them into lines without checking the names again, and
// WriteIfChanged puts a text in place. Names must therefore pass through ReadAccounts first, since
// a stray ":" or line break would forge a field or a line. Nothing here takes a lock;
// WriteAccounts relies on its caller to hold one.
const char kServiceId[] = "smbd";
const char kDir[] = "/usr/tane/etc/samba";
const char kSharesConf[] = "/usr/tane/etc/samba/shares.conf";
const char kPasswd[] = "/usr/tane/etc/samba/passwd";
const char kGroup[] = "/usr/tane/etc/samba/group";
const char kPrivateDir[] = "/usr/tane/etc/private/samba";
const char kStateDir[] = "/var/lib/tane/samba";
const char kPidDir[] = "/var/run/tane/samba";
const char kLogDir[] = "/var/log/tane/samba";

namespace {

// The primary group of every account in the account files.
const unsigned int kUsersGid = 100;

// A name the account files can hold as one field.
bool AccountSafe(const std::string& name) {
  // The texts begin with fixed lines for root and nobody, so a stored account of either name would
  // make a second entry.
  if (name.empty() || name == "root" || name == "nobody") return false;
  for (unsigned char c : name) {
    // The colon parts fields and the comma parts a group's members. Bytes from 0x80 up pass, so
    // UTF-8 names are kept.
    if (c < 0x20 || c == 0x7F || c == ':' || c == ',') return false;
  }
  return true;
}

}  // namespace

bool ReadAccounts(std::vector<Account>* users, std::vector<Account>* groups) {
  users->clear();
  groups->clear();
  store::Stmt u("SELECT name, uid FROM users WHERE source = ?1 AND internal = 0 ORDER BY key");
  u.Bind(1, int64_t{TANE_SRC_LOCAL});
  while (u.Step()) {
    Account a;
    a.name = u.Text(0);
    a.id = static_cast<unsigned int>(u.Int(1));
    if (AccountSafe(a.name)) users->push_back(a);
  }
  if (!u.ok()) return false;
  // The source and internal tests on the user stand in the join, not in WHERE: a group without a
  // fitting member still gives one row, with a null user name.
  store::Stmt g(
      "SELECT g.name, g.gid, u.name FROM groups g"
      " LEFT JOIN group_members m ON m.group_key = g.key"
      " LEFT JOIN users u ON u.key = m.user_key AND u.source = ?1 AND u.internal = 0"
      " WHERE g.source = ?1 ORDER BY g.key, u.key");
  g.Bind(1, int64_t{TANE_SRC_LOCAL});
  while (g.Step()) {
    const std::string name = g.Text(0);
    if (!AccountSafe(name)) continue;
    // Ordering by g.key keeps a group's rows together, so comparing with the last group is enough:
    // staff with bob and amy gives two rows but one Account with two members.
    if (groups->empty() || groups->back().name != name) {
      Account a;
      a.name = name;
      a.id = static_cast<unsigned int>(g.Int(1));
      groups->push_back(a);
    }
    if (!g.IsNull(2) && AccountSafe(g.Text(2))) groups->back().members.push_back(g.Text(2));
  }
  return g.ok();
}

std::string PasswdText(const std::vector<Account>& users) {
  std::string out =
      "root:x:0:0:root:/root:/bin/sh\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
  for (const Account& a : users) {
    // User bob with id 1001 becomes "bob:x:1001:100::/nonexistent:/usr/sbin/nologin".
    out += a.name + ":x:" + std::to_string(a.id) + ":" + std::to_string(kUsersGid) +
           "::/nonexistent:/usr/sbin/nologin\n";
  }
  return out;
}

std::string GroupText(const std::vector<Account>& groups) {
  std::string out = "root:x:0:\nusers:x:" + std::to_string(kUsersGid) + ":\nnogroup:x:65534:\n";
  for (const Account& a : groups) {
    out += a.name + ":x:" + std::to_string(a.id) + ":";
    for (size_t i = 0; i < a.members.size(); ++i) out += (i ? "," : "") + a.members[i];
    out += "\n";
  }
  return out;
}

bool ConfSafe(const std::string& text) {
  if (text.empty()) return true;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '%') return false;
  }
  // front() and back() need the early return for empty text above.
  return text.back() != '\\' && text.front() != ' ' && text.back() != ' ';
}

bool SectionSafe(const std::string& name) {
  if (name.empty() || !ConfSafe(name) || name.find_first_of("[]") != std::string::npos ||
      name.find("  ") != std::string::npos) {
    return false;
  }
  // Compared without regard to case, so "Homes" is refused too.
  for (const char* special : {"global", "homes", "printers", "print$", "ipc$"}) {
    if (strcasecmp(name.c_str(), special) == 0) return false;
  }
  return true;
}

// The result always passes ConfSafe: "50% off\" becomes "50_ off", and text of blanks alone
// becomes empty.
std::string SafeComment(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == '%') {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  while (!out.empty() && (out.back() == '\\' || out.back() == ' ')) out.pop_back();
  size_t first = out.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first);
}

bool WriteIfChanged(const std::string& path, const std::string& text, unsigned int mode) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream now;
      now << in.rdbuf();
      // Equal content ends the call before mode is applied, so the file keeps the permissions it
      // has.
      if (now.str() == text) return true;
    }
  }
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  tane::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) {
    KLIBCErrSet(TANE_ERR_WRITE);
    return false;
  }
  // fchmod is needed since the umask cuts the mode given to open. fsync comes before the rename so
  // that a crash does not leave the final name on unwritten data.
  bool ok = tane::fs::WriteAll(fd.get(), text.data(), text.size()) && fchmod(fd.get(), mode) == 0 &&
            fsync(fd.get()) == 0;
  // Close stands first so that it runs even after a failed write, and its own error counts.
  ok = fd.Close() == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    KLIBCErrSet(TANE_ERR_WRITE);
    return false;
  }
  return true;
}

}  // namespace file_service
}  // namespace tane
