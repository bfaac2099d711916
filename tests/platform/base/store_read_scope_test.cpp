// ReadScope: one read transaction for a request's reads; a write inside ends it and starts
// another; other processes write without waiting and are seen once the scope ends.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/store.h"
#include "support/root_fixture.h"
#include "tane/base/list.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/snapshot/snapshot.h"
#include "tane/base/store.h"
#include "tane/fs/volume.h"

namespace {

std::string Value(int k) {
  tane::store::Stmt q("SELECT v FROM scope_probe WHERE k = ?1");
  q.Bind(1, static_cast<int64_t>(k));
  return q.Step() ? q.Text(0) : "<none>";
}

bool InTransaction() { return sqlite3_get_autocommit(tane::store::Db()) == 0; }

// Runs fn in a child process (its own connection); true when it succeeded.
template <typename Fn>
bool InChild(Fn fn) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SetValue(int k, const char* v) {
  tane::store::Stmt q("UPDATE scope_probe SET v = ?2 WHERE k = ?1");
  q.Bind(1, static_cast<int64_t>(k)).Bind(2, v);
  return q.Run() && q.Changes() == 1;
}

class StoreReadScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tane::store::Exec(
        "CREATE TABLE IF NOT EXISTS scope_probe (k INTEGER PRIMARY KEY, v TEXT)"));
    ASSERT_TRUE(tane::store::Exec("INSERT INTO scope_probe (k, v) VALUES (1, 'a'), (2, 'b')"));
  }
  tane_test::TestRoot root_;
};

TEST_F(StoreReadScopeTest, OneMomentUntilTheScopeEnds) {
  {
    tane::store::ReadScope scope;
    EXPECT_TRUE(InTransaction());
    EXPECT_EQ("a", Value(1));
    // Another process writes while the scope reads: it does not wait for the scope.
    ASSERT_TRUE(InChild([] { return SetValue(1, "z"); }));
    EXPECT_EQ("a", Value(1)) << "the scope's moment";
    {
      tane::store::ReadScope inner;  // nested: the same read goes on
      EXPECT_EQ("a", Value(1));
    }
    EXPECT_TRUE(InTransaction());
  }
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ("z", Value(1)) << "the change of the other process, after the scope";
}

TEST_F(StoreReadScopeTest, WriteInsideEndsTheReadAndStartsAnother) {
  tane::store::ReadScope scope;
  EXPECT_EQ("a", Value(1));
  ASSERT_TRUE(InChild([] { return SetValue(2, "y"); }));
  {
    tane::store::Txn txn;
    ASSERT_TRUE(txn.ok()) << "a write inside a read scope must not fail on the old moment";
    ASSERT_TRUE(SetValue(1, "w"));
    ASSERT_TRUE(txn.Commit());
  }
  EXPECT_TRUE(InTransaction()) << "the scope reads again after the write";
  EXPECT_EQ("w", Value(1));
  EXPECT_EQ("y", Value(2)) << "the new read sees what was committed before it";
  {
    tane::store::Txn txn;  // rolled back
    ASSERT_TRUE(txn.ok());
    ASSERT_TRUE(SetValue(1, "never"));
  }
  EXPECT_TRUE(InTransaction());
  EXPECT_EQ("w", Value(1));
  ASSERT_TRUE(InChild([] { return Value(1) == "w"; })) << "the write was committed";
  // A write outside a transaction commits on its own, as without a scope.
  ASSERT_TRUE(SetValue(2, "v"));
  EXPECT_TRUE(InTransaction());
  ASSERT_TRUE(InChild([] { return Value(2) == "v"; })) << "the bare write was committed";
}

// What the record families read once per read of a scope (whole small tables) answers as the
// store does: the same within one read, another process's change unseen until the read ends, a
// change of this process seen at once (it ends the read), and the same matching as the
// statements (names caseless in ASCII only, the longest volume above a path).
std::string gTop;  // the test's volume folder

struct ReadOnceAnswers {
  int service, synced, readOnly, kind;
  std::string volume, subscriber, conf;
  bool operator==(const ReadOnceAnswers& o) const {
    return service == o.service && synced == o.synced && readOnly == o.readOnly && kind == o.kind &&
           volume == o.volume && subscriber == o.subscriber && conf == o.conf;
  }
};

ReadOnceAnswers AskReadOnce() {
  // The enumeration keeps the records of the read (the volume kind of a share uses them).
  PKLIBSZLIST names = KLIBCSzListAlloc(8);
  KLIBSHAREENUMFILTER all = {nullptr, nullptr};
  KLIBShareEnum(&names, &all);
  KLIBCSzListFree(names);
  ReadOnceAnswers a;
  a.service = KLIBShareIsServiceShareName("PHOTO");
  a.synced = TANES2SIsSyncedShare("Photo");
  TANESHARE share;
  share.szName = "photo";
  a.readOnly = -1;
  KLIBShareIsReadOnlyGet(&share, &a.readOnly);
  char* subscriber = nullptr;
  a.subscriber = TANEShareAttrReadOnlySubscriberGet("PHOTO", &subscriber) == 0 && subscriber
                     ? subscriber
                     : "<none>";
  free(subscriber);
  a.kind = TANEShareVolumeKindGet("photo");
  TANEVOLUME vol;
  a.volume = TANEVolumeOfPath((gTop + "/subx/photo").c_str(), &vol) == 0 ? vol.path : "<none>";
  char conf[64];
  a.conf = TANEShareSnapConfGet("photo", "last_restore", conf, sizeof(conf)) == 1 ? conf : "<none>";
  return a;
}

bool ChangeEverything() {
  TANEVOLUME sub;
  sub.path = gTop + "/subx";
  sub.kind = TANE_VOL_USB;
  return TANEShareServiceNameSet("photo", 0) == 0 && TANES2SSyncedShareSet("PHOTO", 1) == 0 &&
         TANEShareAttrReadOnlyReg("Photo", "later", "second") == 0 && TANEVolumeAdd(sub) == 0 &&
         TANEShareSnapConfSet("photo", "last_restore", "2") == 0;
}

TEST_F(StoreReadScopeTest, TablesReadOncePerReadAnswerAsTheStore) {
  gTop = root_.MakeDir("vtest");
  TANEVOLUME vol, nested;
  vol.path = gTop;
  vol.kind = TANE_VOL_SATA;
  nested.path = gTop + "/sub";  // a prefix of "/vtest/subx" as text, not a folder above it
  ASSERT_EQ(0, TANEVolumeAdd(vol));
  ASSERT_EQ(0, TANEVolumeAdd(nested));
  TANESHARE photo;
  photo.szName = "Photo";
  photo.szPath = gTop + "/subx/photo";
  photo.szVolPath = gTop;
  ASSERT_EQ(0, TANEShareInsert(&photo));
  ASSERT_EQ(0, TANEShareServiceNameSet("Photo", 1));
  ASSERT_EQ(0, TANEShareAttrReadOnlyReg("photo", "first", "one"));
  ASSERT_EQ(0, TANEShareSnapConfSet("photo", "last_restore", "1"));

  const ReadOnceAnswers before = AskReadOnce();
  EXPECT_EQ(1, before.service);
  EXPECT_EQ(0, before.synced);
  EXPECT_EQ(1, before.readOnly);
  EXPECT_EQ("first", before.subscriber);
  EXPECT_EQ(TANE_VOL_SATA, before.kind);
  EXPECT_EQ(gTop, before.volume);
  EXPECT_EQ("1", before.conf);
  {
    tane::store::ReadScope scope;
    EXPECT_TRUE(AskReadOnce() == before) << "the tables of one read answer as the statements";
    ASSERT_TRUE(InChild(ChangeEverything));
    EXPECT_TRUE(AskReadOnce() == before) << "another process's change, unseen in the read";
    ASSERT_TRUE(SetValue(1, "x"));  // a write of this process: a new read
    ReadOnceAnswers now = AskReadOnce();
    EXPECT_EQ(0, now.service);
    EXPECT_EQ(1, now.synced);
    EXPECT_EQ("first", now.subscriber) << "the first registration stays first";
    EXPECT_EQ(TANE_VOL_USB, now.kind);
    EXPECT_EQ(gTop + "/subx", now.volume);
    EXPECT_EQ("2", now.conf);
  }
  const ReadOnceAnswers after = AskReadOnce();
  {
    tane::store::ReadScope scope;
    EXPECT_TRUE(AskReadOnce() == after) << "kept tables and statements agree after the change";
  }
}

}  // namespace
