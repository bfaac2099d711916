// Initialising a new share's cipher folder at creation, before its record exists: the
// folder (gocryptfs -init) first, then the verifier stored in the record's own commit.
#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "crypto/enc_internal.h"
#include "base/store.h"
#include "tane/base/error.h"
#include "tane/base/exec.h"

namespace tane {
namespace enc {

int InitFolder(const std::string& cipher, const char* password, std::string* verifier) {
  char hashed[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 ||
      crypto_pwhash_str(hashed, password, strlen(password), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  // The password reaches gocryptfs as one line on its standard input, wiped afterwards.
  // Reserved whole at once, so that no unwiped copy is left behind by a reallocation.
  const size_t n = strlen(password);
  std::string line;
  line.reserve(n + 1);
  line.append(password, n);
  line.push_back('\n');
  int r = KLIBCExecIO({"/usr/bin/gocryptfs", "-init", "-q", "-passfile", "/dev/stdin", cipher},
                      line, nullptr);
  sodium_memzero(&line[0], line.size());
  if (r != 0) {
    KLIBCErrSet(TANE_ERR_DEST_EXISTS);
    return -1;
  }
  *verifier = hashed;
  return 0;
}

int StoreVerifier(const std::string& uuid, const std::string& verifier) {
  tane::store::Stmt q("INSERT OR REPLACE INTO share_enc_verifiers(uuid, verifier) VALUES(?1, ?2)");
  q.Bind(1, uuid).Bind(2, verifier);
  return q.Run() ? 0 : -1;
}

}  // namespace enc
}  // namespace tane
