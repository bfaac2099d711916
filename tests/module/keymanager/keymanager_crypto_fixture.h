// Key-manager tests over encrypted folders: a machine identity, the plain share "keys" for a
// store, and the KeyManager calls.
#pragma once

#include <string>

#include "module/crypto/crypto_fixture.h"
#include "module/keymanager/keymanager_fixture.h"
#include "support/share_record.h"

namespace tane_test {

class KeyManagerCryptoTest : public CryptoModuleTest {
 protected:
  void SetUp() override {
    CryptoModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(0, TANEShareMachineIdentityInit());
    AddRecord("keys", vol_);
  }
  static std::string UuidOf(const std::string& name) { return ShareUuid(name); }

  KeyManagerCalls km_{env_};
};

}  // namespace tane_test
