// Crypto.Key `export` (the share's key file as a download) and `verify` (check a password
// without unlocking), both through VerifyPassword.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "crypto/crypto_handler.h"
#include "frame/stream_out.h"
#include "tane/base/cgi.h"
#include "tane/crypto/crypto.h"
#include "tane/base/root.h"
#include "tane_webapi/download.h"

using tane::ShareOwner;
using tane::module::kCodeWrongPassword;
using tane::module::kTypeString;
using tane::module::Rules;

namespace {

// A password copied out of the request, wiped when it goes.
struct Password {
  std::string text;
  explicit Password(std::string t) : text(std::move(t)) {}
  // explicit_bzero is used because a plain memset on memory about to be freed may be optimised
  // away. An empty text is fine: the size is 0 and &text[0] is the terminator.
  ~Password() { explicit_bzero(&text[0], text.size()); }
};

}  // namespace

bool ShareCryptoHandler::VerifyPassword(std::string name, std::string password) {
  Password secret(std::move(password));
  ShareOwner share;
  if (!MREAD_SHARE(name, share, tane::module::ShareReadLog::kPlatform)) return false;
  // A result of zero or more means the password fits. Below zero, a wrong password and a wrong key
  // get the same code; other errors are only logged.
  if (TANEShareEncKeyVerify(share.get(), secret.text.c_str()) >= 0) return true;
  const int err = KLIBCErrGet();
  if (err == TANE_ERR_WRONG_PASSWORD || err == TANE_ERR_WRONG_KEY) return Fail(kCodeWrongPassword);
  MLOG_PLAT("%s:%d Failed to verify the key of share [%s][0x%04X %s:%d]", name.c_str());
  return false;
}

void ShareCryptoHandler::SendKeyFile(const std::string& name, const char* path) {
  const std::string real = tane::RootPath(path);
  // O_NOFOLLOW makes the open fail when the last component of the path is a symbolic link.
  const int fd = open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    MLOG(LOG_DEBUG, "%s:%d %s open failed.", path);
    return;
  }
  // Encoded before the first header is printed, so that a failure here still leaves the output
  // empty.
  char encoded[985] = {0};
  if (TaneCgiURLEncode(name.c_str(), encoded, sizeof(encoded)) != 0) {
    MLOG_ERR("%s:%d failed to TaneCgiURLEncode (%s)", name.c_str());
    close(fd);
    return;
  }
  printf("Content-Type:application/octet-stream\n");
  printf("Content-Disposition:inline; filename=\"%s.key\";filename*=utf-8''%s.key\n\n",
         name.c_str(), encoded);
  // The headers are already printed, so a short write can only be logged, not answered with a
  // code.
  if (tane::module::CopyToStdout(fd) == tane::module::StreamEnd::kShortWrite)
    MLOG_ERR("%s:%d after write");
  close(fd);
}

// Streams "<name>.key"; every failure before the stream starts answers its code.
void ShareCryptoHandler::ExportEncKEy() {
  TANE::APIDownload download;
  Answer([&](Json::Value&) {
    if (!CheckRules(Rules().Add("name", kTypeString, true).Add("password", kTypeString, true)))
      return false;
    const std::string name = StringParam("name");
    Password password(StringParam("password"));
    if (!VerifyPassword(name, password.text)) return false;
    char path[1024] = {0};
    // The pid keeps exports running at once in separate processes apart: share docs in process
    // 4321 gives /tmp/.exportkey.docs.4321.
    snprintf(path, sizeof(path), "/tmp/.exportkey.%s.%d", name.c_str(), static_cast<int>(getpid()));
    // The temporary file never outlives the request, whatever happens below.
    struct Unlink {
      std::string real;
      ~Unlink() { unlink(real.c_str()); }
    } remove{tane::RootPath(path)};
    // The remover already exists here, so a partly written file goes too; if none was created, its
    // unlink fails harmlessly.
    if (TANEShareEncKeyFileWrite(path, TANEShareEncExportKeySaltGet(), password.text.c_str()) < 0)
      return false;
    // Turned off only after the last step that can answer a code: from here ServeRequest writes no
    // JSON envelope, which would otherwise follow the key bytes.
    response_->SetEnableOutput(false);
    Streamed();
    // Returns no result: if it wrote nothing, ServeRequest counts zero bytes and answers
    // kHostErrNoAnswer.
    SendKeyFile(name, path);
    return true;
  });
}

// Answers null; the share stays as it is.
void ShareCryptoHandler::VerifyEncKey() {
  TANE::APIDownload download;
  Answer([&](Json::Value&) {
    if (!CheckRules(Rules().Add("name", kTypeString, true).Add("password", kTypeString, true)))
      return false;
    return VerifyPassword(StringParam("name"), StringParam("password"));
  });
}
