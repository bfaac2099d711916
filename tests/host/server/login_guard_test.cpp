// The login backoff's keys and tables: IPv6 addresses count by their /64, a guesser of one
// account from one address does not hold back other addresses, guessing spread over many
// addresses holds the account back except for an address that logged in before.
#include <gtest/gtest.h>

#include <string>

#include "server/login_guard.h"

namespace {

using tane::host::AddressKey;
using tane::host::LoginGuard;

TEST(LoginGuard, AddressesCountByTheirNetworkForIpv6) {
  static const struct {
    const char* address;
    const char* key;
  } kCases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : kCases) EXPECT_EQ(AddressKey(c.address), c.key) << c.address;
  // Two hosts of one /64 share their count.
  LoginGuard guard;
  for (int i = 0; i < LoginGuard::kFreeAddressFailures + 1; ++i) {
    guard.Failed("guess" + std::to_string(i), i % 2 ? "2001:db8::1" : "2001:db8::2");
  }
  EXPECT_GT(guard.AddressWaitSeconds("2001:db8::99"), 0);
  EXPECT_EQ(guard.AddressWaitSeconds("2001:db8:0:1::99"), 0);
}

TEST(LoginGuard, AccountsBackOffPerAddressAndWidelyAcrossThem) {
  LoginGuard guard;
  for (int i = 0; i < LoginGuard::kFreeAccountFailures + 1; ++i) {
    guard.Failed("admin", "192.0.2.1");
  }
  EXPECT_GT(guard.WaitSeconds("admin", "192.0.2.1"), 0);
  EXPECT_EQ(guard.WaitSeconds("admin", "192.0.2.2"), 0);
  // An address an administrator logged in from before.
  guard.Succeeded("admin", "198.51.100.1");
  EXPECT_TRUE(guard.KnownGood("198.51.100.1"));
  EXPECT_FALSE(guard.KnownGood("198.51.100.2"));
  // Guessing from many addresses, each under its own limits.
  for (int i = 0; i < LoginGuard::kFreeAccountWideFailures + 1; ++i) {
    guard.Failed("admin", "203.0.113." + std::to_string(i % 250));
  }
  EXPECT_GT(guard.WaitSeconds("admin", "192.0.2.9"), 0);
  EXPECT_EQ(guard.WaitSeconds("admin", "198.51.100.1"), 0);
  EXPECT_EQ(guard.WaitSeconds("bob", "192.0.2.9"), 0);
}

}  // namespace
