// Key `export`: the listed keys as key files in a zip archive, streamed to the client. The
// working folder (0700) and the archive in it (0600) are named for the request alone, so
// exports at the same time keep apart; both go on every exit.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "frame/stream_out.h"
#include "keymanager/keymanager_handler.h"
#include "tane/crypto/crypto.h"
#include "tane/base/exec.h"
#include "tane/base/root.h"
#include "tane_webapi/download.h"

using tane::module::kCodeDefault;
using tane::module::KeyStorePtr;
using tane::module::MachineKeyPtr;
using tane::module::Secret;
using tane::module::TextOf;

namespace {

const char kDownloadName[] = "ExportKey.zip";

// The working folder and its archive, removed when the request ends.
struct ExportPaths {
  std::string dir;      // on disk, "" until made
  std::string archive;  // dir + "/ExportKey.zip"
  ~ExportPaths() {
    if (dir.empty()) return;
    const char* argv[] = {"/bin/rm", "-rf", dir.c_str(), nullptr};
    if (KLIBCExec(argv) != 0) {
      tane::module::LogLine(LOG_ERR, "%s:%d fail to remove temp directory", TANE_LOG_TAG, __LINE__);
      RemoveHere();  // the key files must not outlive the request
    }
    unlink(archive.c_str());
  }
  // The folder holds only files this request wrote (no subfolders).
  void RemoveHere() const {
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
          unlink((dir + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(dir.c_str());
  }
};

}  // namespace

bool ShareKeyManagerHandler::WriteExportArchive(KeyStore* store, const Json::Value& uuids,
                                                const std::string& passphrase,
                                                const MACHINEKEY* machine,
                                                const std::string& workDir,
                                                const std::string& archive) {
  std::map<std::string, std::string> shares;
  if (TANEShareEncShareUuidMapBuild(shares) < 0) {
    MLOG_ERR("%s:%d fail to build uuid map");
    return Fail(kCodeDefault);
  }
  std::set<std::string> done;
  for (const Json::Value& item : uuids) {
    const std::string uuid = TextOf(item);
    if (!done.insert(uuid).second) continue;  // listed twice: exported once
    std::string name;
    Secret password;
    if (!UnsealKey(store, uuid, passphrase, machine, shares, &name, &password)) continue;
    char path[1024] = {0};
    if (snprintf(path, sizeof(path), "%s/%s.key", workDir.c_str(), name.c_str()) >=
            static_cast<int>(sizeof(path)) ||
        TANEShareEncKeyFileWrite(path, TANEShareEncExportKeySaltGet(), password.text.c_str()) < 0) {
      MLOG_ERR("%s:%d fail to export key: %s", uuid.c_str());
      return Fail(kCodeDefault);
    }
    const char* argv[] = {"/bin/zip", "-j", archive.c_str(), path, nullptr};
    if (KLIBCExec(argv) != 0 || chmod(archive.c_str(), 0600) != 0) {
      MLOG_ERR("%s:%d fail to zip export keys");
      return Fail(kCodeDefault);
    }
  }
  return true;
}

void ShareKeyManagerHandler::SendArchive(const std::string& archive, const std::string& shown) {
  const int fd = open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    MLOG(LOG_DEBUG, "%s:%d %s open failed.", shown.c_str());
    return;
  }
  printf("Content-Type:application/octet-stream\n");
  printf("Content-Disposition:inline; filename=\"%s\"\n\n", kDownloadName);
  if (tane::module::CopyToStdout(fd) == tane::module::StreamEnd::kShortWrite)
    MLOG_ERR("%s:%d after write");
  close(fd);
}

// Streams ExportKey.zip with an entry "<share>.key" per key; nothing at all when every UUID
// is skipped. 3344 a wrong passphrase; 3300 when a key file or the archive cannot be written.
void ShareKeyManagerHandler::KeyExport() {
  TANE::APIDownload download;
  ExportPaths paths;
  Answer([&](Json::Value&) {
    MachineKeyPtr machine;
    KeyStorePtr store;
    Secret passphrase;
    if (!OpenForUuids(&machine, &store, &passphrase)) return false;
    std::string pattern = tane::RootPath("/tmp/ExportKey.XXXXXX");
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (!mkdtemp(dir.data())) {
      MLOG_ERR("%s:%d fail to create temp directory");
      return Fail(kCodeDefault);
    }
    paths.dir = dir.data();
    paths.archive = paths.dir + "/" + kDownloadName;
    if (!WriteExportArchive(store.get(), Param("uuid_array"), passphrase.text, machine.get(),
                            paths.dir, paths.archive))
      return false;
    response_->SetEnableOutput(false);
    Streamed();
    SendArchive(paths.archive, paths.archive);
    return true;
  });
}
