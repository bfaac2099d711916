// Share records through the real store: attributes, caseless names, enumeration by type,
// and a child process with its own connection.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/store_fixture.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/account/user.h"
#include "tane/fs/volume.h"

namespace {

using tane_test::CoreStoreTest;

// A record with non-ASCII text in its names and comment must come back field for field under each
// spelling of its name. The quote in an attribute key and the newline in a value would break a
// stored form that did not escape them.
TEST_F(CoreStoreTest, ShareRecordRoundTripsWithAttrsAndCaselessLookup) {
  TANESHARE s;
  s.szName = "Ünïcode Straße";
  s.szPath = "/volume1/Ünïcode Straße";
  s.szVolPath = "/volume1";
  s.szComment = "описание";
  s.szNAList = "guest";
  s.szRWList = "zoë,@administrators";
  s.szROList = "@users";
  s.fStatus = TANE_SHARE_STATUS_ACL;
  s.attrs["browseable"] = "yes";
  s.attrs["quote\"key"] = "line\nbreak";
  ASSERT_EQ(0, TANEShareInsert(&s));
  // The uuid was not set above, so the insert must have written a new one into the caller's
  // record.
  ASSERT_EQ(36u, s.szUuid.size());

  // The second spelling swaps case and writes ß as SS, so matching needs full case folding, not a
  // per-letter change. The third builds Ü from U and a combining mark, so it also needs
  // normalization. Its literal is split after \xAF because the c that follows is a hex digit and
  // would be read into the escape.
  static const char* const kLookups[] = {"Ünïcode Straße", "üNÏCODE STRASSE",
                                         "U\xCC\x88n\xC3\xAF"
                                         "code strasse"};  // decomposed Ü
  for (const char* name : kLookups) {
    SCOPED_TRACE(name);
    tane::ShareOwner got;
    ASSERT_EQ(0, TANEShareGet(name, got.addr()));
    EXPECT_EQ(s.szName, got->szName);
    EXPECT_EQ(s.szPath, got->szPath);
    EXPECT_EQ(s.szVolPath, got->szVolPath);
    EXPECT_EQ(s.szComment, got->szComment);
    EXPECT_EQ(s.szNAList, got->szNAList);
    EXPECT_EQ(s.szRWList, got->szRWList);
    EXPECT_EQ(s.szROList, got->szROList);
    EXPECT_EQ(s.fStatus, got->fStatus);
    EXPECT_EQ(s.szUuid, got->szUuid);
    EXPECT_EQ(s.attrs, got->attrs);
  }

  // Starts non-null so that the check below proves a failed lookup clears the caller's pointer.
  PTANESHARE none = reinterpret_cast<PTANESHARE>(1);
  EXPECT_EQ(-1, TANEShareGet("missing", &none));
  EXPECT_EQ(TANE_ERR_SHARE_NOT_FOUND, KLIBCErrGet());
  EXPECT_EQ(nullptr, none);
  TANEShareFree(nullptr);
}

TEST_F(CoreStoreTest, InsertUpdateRemoveKeepNamesUnique) {
  std::string uuid = AddShare("photo", "/volume1");
  AddShare("music", "/volume1");
  TANESHARE dup;
  dup.szName = "PHOTO";
  EXPECT_EQ(-1, TANEShareInsert(&dup));
  EXPECT_EQ(TANE_ERR_SHARE_EXISTS, KLIBCErrGet());
  TANESHARE empty;
  EXPECT_EQ(-1, TANEShareInsert(&empty));
  EXPECT_EQ(TANE_ERR_SHARE_NAME, KLIBCErrGet());

  // A rename through update keeps the row (same uuid); a clash with another name fails.
  tane::ShareOwner s;
  ASSERT_EQ(0, TANEShareGet("photo", s.addr()));
  s->szName = "Pictures";
  TANEShareAttrSet(s.get(), "recycle_bin", "yes");
  ASSERT_EQ(0, TANEShareUpdate(s.get()));
  // Music differs from the existing music only by case, and that is already a clash. The refused
  // update must leave the stored row as Pictures, which the lookup below confirms.
  s->szName = "Music";
  EXPECT_EQ(-1, TANEShareUpdate(s.get()));
  EXPECT_EQ(TANE_ERR_SHARE_EXISTS, KLIBCErrGet());
  s.reset();
  EXPECT_EQ(-1, TANEShareGet("photo", s.addr()));
  ASSERT_EQ(0, TANEShareGet("pictures", s.addr()));
  EXPECT_EQ(uuid, s->szUuid);
  EXPECT_STREQ("yes", TANEShareAttrGet(s.get(), "recycle_bin"));
  EXPECT_EQ(nullptr, TANEShareAttrGet(s.get(), "unset"));
  // The row is found by uuid, not by name: Pictures still exists, yet the update fails.
  s->szUuid = "no-such-uuid";
  EXPECT_EQ(-1, TANEShareUpdate(s.get()));
  EXPECT_EQ(TANE_ERR_SHARE_NOT_FOUND, KLIBCErrGet());

  EXPECT_EQ(0, TANEShareRecordRemove("PICTURES"));
  EXPECT_EQ(-1, TANEShareRecordRemove("pictures"));
  EXPECT_EQ(TANE_ERR_SHARE_NOT_FOUND, KLIBCErrGet());
  EXPECT_EQ(std::vector<std::string>{"music"}, Enum(0xFFF));
}

TEST_F(CoreStoreTest, EnumerationFollowsTheTypeMask) {
  static const struct {
    const char* path;
    int kind;
  } kVols[] = {{"/vol-int", TANE_VOL_INTERNAL},
               {"/vol-usb", TANE_VOL_USB},
               {"/vol-sd", TANE_VOL_SD},
               {"/vol-sata", TANE_VOL_SATA},
               {"/vol-cold", TANE_VOL_COLD}};
  // The kind belongs to the volume, not to the share record, so the volumes are registered for the
  // enumeration to sort the shares by.
  for (const auto& v : kVols) {
    TANEVOLUME vol;
    vol.path = root_.path() + v.path;
    vol.kind = v.kind;
    ASSERT_EQ(0, TANEVolumeAdd(vol));
  }
  const std::string r = root_.path();
  AddShare("a-int", r + "/vol-int");
  AddShare("b-usb", r + "/vol-usb");
  AddShare("c-sd", r + "/vol-sd");
  AddShare("d-sata", r + "/vol-sata");
  AddShare("e-cold", r + "/vol-cold");
  AddShare("f-enc", r + "/vol-int", TANE_SHARE_STATUS_ENCRYPTED);
  AddShare("g-cluster", r + "/vol-int", 0, "yes");
  AddShare("h-unregistered", "/nowhere");

  // The low digit picks volume kinds: 1 internal, 2 USB and SD, 4 SATA, 8 cold. A share on an
  // unregistered volume counts as internal. 0x100 picks encrypted shares and 0x200 the others, so
  // 0x202 gives b-usb and c-sd. The cluster share appears just in the rows that carry 0xC00.
  static const struct {
    unsigned int mask;
    std::vector<std::string> names;
  } kCases[] = {
      {0x307, {"a-int", "b-usb", "c-sd", "d-sata", "f-enc", "h-unregistered"}},
      {0x30F, {"a-int", "b-usb", "c-sd", "d-sata", "e-cold", "f-enc", "h-unregistered"}},
      {0xF01, {"a-int", "f-enc", "g-cluster", "h-unregistered"}},
      {0x101, {"f-enc"}},
      {0x202, {"b-usb", "c-sd"}},
      // A group of bits the mask does not name does not filter.
      {0x007, {"a-int", "b-usb", "c-sd", "d-sata", "f-enc", "h-unregistered"}},
      {0x100, {"f-enc"}},
      {0xC00, {"g-cluster"}},
      {0, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(c.names, Enum(c.mask));
  }
}

// Returning 0 keeps a share and 1 drops it, so the shares at positions 0, 2 and 4 are kept. ctx
// points to the caller's counter.
int KeepEven(PTANESHARE share, void* ctx) {
  int* seen = static_cast<int*>(ctx);
  return (*seen)++ % 2;
}

// The callback sees Alpha, beta, delta, Gamma, éclair in that order, so beta and Gamma are
// dropped. The accented é sorts after the plain letters, not beside e.
TEST_F(CoreStoreTest, ShareEnumCallbackSelectsInCaselessNameOrder) {
  for (const char* n : {"beta", "Alpha", "delta", "Gamma", "éclair"}) AddShare(n, "/volume1");
  tane::ListOwner list(KLIBCSzListAlloc(1));
  int seen = 0;
  KLIBSHAREENUMFILTER filter{KeepEven, &seen};
  ASSERT_EQ(3, KLIBShareEnum(list.addr(), &filter));
  EXPECT_EQ(5, seen);
  EXPECT_EQ((std::vector<std::string>{"Alpha", "delta", "éclair"}), list->items);
}

TEST_F(CoreStoreTest, ChildProcessGetsItsOwnConnection) {
  AddShare("before", "/volume1");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    tane::ShareOwner s;
    // A failed gtest assertion in the child would not reach the parent, so the results are
    // gathered in ok and sent back as the exit status.
    bool ok = TANEShareGet("before", s.addr()) == 0;
    TANESHARE c;
    c.szName = "from-child";
    ok = ok && TANEShareInsert(&c) == 0;
    // _exit skips the destructors and exit handlers, so the child does not tear down the fixture
    // the parent still uses.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // Waiting first ensures the child's insert is finished before the parent lists the shares
  // through its own connection.
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ((std::vector<std::string>{"before", "from-child"}), Enum(0x301));
}

}  // namespace
