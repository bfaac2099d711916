// Core `tanectl system` verbs: init, volume, user, group, setting.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "call.h"
#include "system_args.h"
#include "system_command.h"
#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/file_service/file_service.h"
#include "tane/keystore/keystore.h"
#include "tane/base/root.h"
#include "tane/system/root_setup.h"
#include "tane/fs/tree_walk.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace tane {
namespace host {
namespace {

std::string Absolute(const std::string& p) {
  // Empty and absolute paths pass unchanged. The join does not tidy the path: "../x" in /srv gives
  // "/srv/../x".
  if (p.empty() || p[0] == '/') return p;
  char cwd[4096];
  return getcwd(cwd, sizeof(cwd)) ? std::string(cwd) + "/" + p : p;
}

bool ParseUInt(const char* s, unsigned int* out) {
  char* end = nullptr;
  unsigned long v = strtoul(s, &end, 10);
  // Refuses an empty string, trailing text as in "12x", and values over 32 bits where unsigned
  // long is wider, such as 4294967296. *out is then left as it was.
  if (!*s || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<unsigned int>(v);
  return true;
}

bool ParseSource(const char* s, int* out) {
  if (!strcmp(s, "local"))
    *out = TANE_SRC_LOCAL;
  else if (!strcmp(s, "domain"))
    *out = TANE_SRC_DOMAIN;
  else if (!strcmp(s, "directory"))
    *out = TANE_SRC_DIRECTORY;
  else
    return false;
  return true;
}

// The password is the first line of standard input; it never comes from the command line.
bool ReadPassword(std::string* pw) {
  // False only when no line could be read; an empty line is accepted and gives an empty password.
  if (!std::getline(std::cin, *pw)) return false;
  if (!pw->empty() && pw->back() == '\r') pw->pop_back();
  return true;
}

// Copies the template tree into the root; entries that exist already are kept. Only the
// template's modes come along (owners stay the caller's), nothing mounted inside is entered.
bool CopyTree(const std::string& from, const std::string& to) {
  tane::TreeCopyOptions copy;
  copy.flags = tane::kTreeMerge | tane::kTreeSkipMounts;
  return tane::TreeCopy(from, to, copy) == 0;
}

// Whether root names the machine's own "/" (the installed system).
bool IsMachineRoot(const std::string& root) {
  char real[4096];
  return realpath(root.c_str(), real) && std::string(real) == "/";
}

// The root template: "rootfs" beside the folder of tanectl (the installed layout,
// lib/tane/bin/tanectl and lib/tane/rootfs), else the source tree's (a build). "" if none.
std::string RootTemplateDir() {
  const std::string dir = SelfDir();
  const std::string installed = dir.empty() ? "" : dir.substr(0, dir.rfind('/')) + "/rootfs";
  struct stat st;
  for (const std::string& d : {installed, std::string(TANE_ROOTFS_DIR)}) {
    if (!d.empty() && stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return d;
  }
  return "";
}

int RunInit(int argc, char** argv) {
  if (argc != 1) return Bad("init [--root DIR]");
  if (Root().empty()) {
    fprintf(stderr, "tanectl system init: name a root with --root DIR or TANE_ROOT\n");
    return 2;
  }
  if (MakeRoot(Root()) < 0) return Fail("making the root");
  // The root's tmp holds the lock files of the system ("/tmp/sharelock", ...): only root may
  // make files there, so that no other user can place or hold one. The machine's own root
  // keeps its /tmp as it is (every user of the machine writes there).
  std::string tmp = Root() + "/tmp";
  if (!IsMachineRoot(Root()) &&
      ((geteuid() == 0 && chown(tmp.c_str(), 0, 0) != 0) || chmod(tmp.c_str(), 0755) != 0)) {
    return Fail("making the root's tmp folder root's own");
  }
  if (TANEShareMachineIdentityInit() < 0) return Fail("making the machine key");
  TANEGROUPREC admins;
  if (TANEGroupRecGet("administrators", &admins) < 0) {
    admins.name = "administrators";
    admins.gid = 101;
    if (TANEGroupAdd(admins) < 0) return Fail("adding the administrators group");
  }
  const std::string rootfs = RootTemplateDir();
  if (!rootfs.empty() && !CopyTree(rootfs, Root())) {
    fprintf(stderr, "tanectl system init: copying %s failed\n", rootfs.c_str());
    return 1;
  }
  printf("%s\n", Root().c_str());
  return 0;
}

const char kVolumeUsage[] = "volume add PATH [--kind internal|usb|sata|sd|cold] [--display NAME]";

int RunVolume(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "add") != 0) return Bad(kVolumeUsage);
  TANEVOLUME vol;
  // PATH is taken from the folder tanectl runs in, so it is made absolute before it is recorded.
  vol.path = Absolute(argv[2]);
  for (int i = 3; i < argc; ++i) {
    // An option that stands last without its value fails the i + 1 test and falls through to the
    // usage answer.
    if (!strcmp(argv[i], "--kind") && i + 1 < argc) {
      static const struct {
        const char* name;
        int kind;
      } kKinds[] = {{"internal", TANE_VOL_INTERNAL},
                    {"usb", TANE_VOL_USB},
                    {"sata", TANE_VOL_SATA},
                    {"sd", TANE_VOL_SD},
                    {"cold", TANE_VOL_COLD}};
      const char* k = argv[++i];
      bool found = false;
      for (const auto& kk : kKinds) {
        if (!strcmp(kk.name, k)) {
          vol.kind = kk.kind;
          found = true;
        }
      }
      if (!found) return Bad(kVolumeUsage);
    } else if (!strcmp(argv[i], "--display") && i + 1 < argc) {
      vol.displayName = argv[++i];
    } else {
      return Bad(kVolumeUsage);
    }
  }
  // Without --kind or --display the record keeps the defaults of TANEVOLUME.
  return TANEVolumeAdd(vol) < 0 ? Fail("volume add") : 0;
}

const char kUserUsage[] =
    "user add NAME [--uid N] [--source local|domain|directory] [--internal] "
    "[--password-stdin] | user passwd NAME (password on standard input)";

int RunUser(int argc, char** argv) {
  if (argc < 3) return Bad(kUserUsage);
  if (!strcmp(argv[1], "passwd")) {
    std::string pw;
    if (argc != 3 || !ReadPassword(&pw)) return Bad(kUserUsage);
    if (TANEUserSetPassword(argv[2], pw.c_str()) < 0) return Fail("user passwd");
    // The same password logs in over SMB.
    return TANEFileServiceUserPassword(argv[2], pw.c_str()) < 0 ? Fail("user passwd (Samba)") : 0;
  }
  if (strcmp(argv[1], "add") != 0) return Bad(kUserUsage);
  TANEUSERREC user;
  user.name = argv[2];
  bool withPassword = false;
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--uid") && i + 1 < argc) {
      if (!ParseUInt(argv[++i], &user.uid)) return Bad(kUserUsage);
    } else if (!strcmp(argv[i], "--source") && i + 1 < argc) {
      if (!ParseSource(argv[++i], &user.source)) return Bad(kUserUsage);
    } else if (!strcmp(argv[i], "--internal")) {
      user.internal = true;
    } else if (!strcmp(argv[i], "--password-stdin")) {
      withPassword = true;
    } else {
      return Bad(kUserUsage);
    }
  }
  std::string pw;
  if (withPassword && !ReadPassword(&pw)) return Bad(kUserUsage);
  if (TANEUserAdd(user, withPassword ? pw.c_str() : nullptr) < 0) return Fail("user add");
  // The account reaches Samba's account files and the folders' rights, and its password
  // Samba's password store.
  if (withPassword && TANEFileServiceUserPassword(argv[2], pw.c_str()) < 0)
    return Fail("user add (Samba)");
  return TANEFileServiceApply() < 0 ? Fail("user add (Samba)") : 0;
}

const char kGroupUsage[] =
    "group add NAME [--gid N] [--source local|domain|directory] | group member GROUP USER";

int RunGroup(int argc, char** argv) {
  if (argc < 3) return Bad(kGroupUsage);
  if (!strcmp(argv[1], "member")) {
    if (argc != 4) return Bad(kGroupUsage);
    if (TANEGroupAddMember(argv[2], argv[3]) < 0) return Fail("group member");
    return TANEFileServiceApply() < 0 ? Fail("group member (Samba)") : 0;
  }
  if (strcmp(argv[1], "add") != 0) return Bad(kGroupUsage);
  TANEGROUPREC group;
  group.name = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--gid") && i + 1 < argc) {
      if (!ParseUInt(argv[++i], &group.gid)) return Bad(kGroupUsage);
    } else if (!strcmp(argv[i], "--source") && i + 1 < argc) {
      if (!ParseSource(argv[++i], &group.source)) return Bad(kGroupUsage);
    } else {
      return Bad(kGroupUsage);
    }
  }
  if (TANEGroupAdd(group) < 0) return Fail("group add");
  return TANEFileServiceApply() < 0 ? Fail("group add (Samba)") : 0;
}

const char kSettingUsage[] = "setting set KEY VALUE [--defaults]";

int RunSetting(int argc, char** argv) {
  // The count includes both words before KEY: "setting set KEY VALUE" makes 4, and a fifth
  // argument can only be --defaults, in last place.
  if (argc < 4 || argc > 5 || strcmp(argv[1], "set") != 0) return Bad(kSettingUsage);
  const char* file = "/etc/taneinfo.conf";
  if (argc == 5) {
    if (strcmp(argv[4], "--defaults") != 0) return Bad(kSettingUsage);
    file = "/etc.defaults/taneinfo.conf";
  }
  return KLIBCFileSetKeyValue(file, argv[2], argv[3]) < 0 ? Fail("setting set") : 0;
}

// Constructing these objects registers the verbs before main runs; the usage lists them in the
// order they stand here.
SystemVerb kInit("init", "init [--root DIR]", RunInit);
SystemVerb kVolume("volume", kVolumeUsage, RunVolume);
SystemVerb kUser("user", kUserUsage, RunUser);
SystemVerb kGroup("group", kGroupUsage, RunGroup);
SystemVerb kSetting("setting", kSettingUsage, RunSetting);

}  // namespace
}  // namespace host
}  // namespace tane
