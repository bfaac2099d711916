// ReadScope: one read transaction for a request's reads; a write inside ends it and starts
// another; other processes write without waiting and are seen once the scope ends.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "../../platform/src/store/store.h"
#include "support/root_fixture.h"
#include "tane/store.h"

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

}  // namespace
