// The store's statement cache: reuse by SQL text, reset and cleared bindings on release,
// nested use, and a cache that does not outlive its connection (close, root change, fork).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/store.h"
#include "support/root_fixture.h"

namespace {

const char kCreate[] = "CREATE TABLE IF NOT EXISTS cache_probe (k INTEGER PRIMARY KEY, v TEXT)";
const char kSelectAll[] = "SELECT v FROM cache_probe ORDER BY k";
const char kSelectBound[] = "SELECT ?1";

// The number of statements that the connection holds (in use or cached).
int Statements() {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(tane::store::Db(), nullptr); s;
       s = sqlite3_next_stmt(tane::store::Db(), s)) {
    ++n;
  }
  return n;
}

class StoreCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tane::store::Exec(kCreate));
    ASSERT_TRUE(tane::store::Exec("INSERT INTO cache_probe (v) VALUES ('a'), ('b'), ('c')"));
  }
  tane_test::TestRoot root_;
};

TEST_F(StoreCacheTest, SameTextReusesOneStatement) {
  const int before = Statements();
  for (int i = 0; i < 3; ++i) {
    tane::store::Stmt q(kSelectAll);
    ASSERT_TRUE(q.Step());
    EXPECT_EQ("a", q.Text(0));
  }
  EXPECT_EQ(before + 1, Statements());
}

TEST_F(StoreCacheTest, ReleaseResetsAndClearsBindings) {
  {
    tane::store::Stmt q(kSelectAll);
    ASSERT_TRUE(q.Step());  // left in the middle of its rows
    tane::store::Stmt b(kSelectBound);
    b.Bind(1, "bound");
    ASSERT_TRUE(b.Step());
    EXPECT_EQ("bound", b.Text(0));
  }
  tane::store::Stmt q(kSelectAll);
  ASSERT_TRUE(q.Step());
  EXPECT_EQ("a", q.Text(0));  // from the first row again
  tane::store::Stmt b(kSelectBound);
  ASSERT_TRUE(b.Step());
  EXPECT_TRUE(b.IsNull(0));  // the earlier binding is gone
}

TEST_F(StoreCacheTest, ReleasedReaderKeepsNoSnapshot) {
  {
    tane::store::Stmt q(kSelectAll);
    ASSERT_TRUE(q.Step());  // a read transaction is open while it is in use
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(root_.Path("/var/lib/tane/tane.db").c_str(), &other));
  sqlite3_busy_timeout(other, 5000);
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "INSERT INTO cache_probe (v) VALUES ('d')", nullptr,
                                    nullptr, nullptr));
  sqlite3_close(other);
  tane::store::Stmt count("SELECT COUNT(*) FROM cache_probe");
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(4, count.Int(0));  // a cached statement left unreset would pin the old snapshot
}

TEST_F(StoreCacheTest, NestedUseOfOneTextIsIndependent) {
  tane::store::Stmt outer(kSelectAll);
  std::string seen;
  while (outer.Step()) {
    seen += outer.Text(0) + ":";
    tane::store::Stmt inner(kSelectAll);
    while (inner.Step()) seen += inner.Text(0);
    seen += ";";
  }
  EXPECT_TRUE(outer.ok());
  EXPECT_EQ("a:abc;b:abc;c:abc;", seen);
}

TEST_F(StoreCacheTest, CacheEndsWithTheConnection) {
  { tane::store::Stmt q(kSelectAll); }
  // A statement in use while the connection closes stays usable and is finalized later.
  std::unique_ptr<tane::store::Stmt> held(new tane::store::Stmt(kSelectAll));
  tane::store::Close();
  ASSERT_TRUE(held->Step());
  EXPECT_EQ("a", held->Text(0));
  held.reset();
  EXPECT_EQ(0, Statements());  // the new connection starts without cached statements
  tane::store::Stmt q(kSelectAll);
  ASSERT_TRUE(q.Step());
  EXPECT_EQ("a", q.Text(0));
}

TEST_F(StoreCacheTest, NewRootGetsItsOwnStatements) {
  { tane::store::Stmt q(kSelectAll); }
  std::unique_ptr<tane_test::TestRoot> other(new tane_test::TestRoot);
  // The other root has no such table: a cached statement of the first root must not run.
  tane::store::Stmt q(kSelectAll);
  EXPECT_FALSE(q.ok());
}

TEST_F(StoreCacheTest, ForkedChildUsesItsOwnConnection) {
  { tane::store::Stmt q(kSelectAll); }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    tane::store::Stmt q(kSelectAll);
    bool ok = q.Step() && q.Text(0) == "a";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  tane::store::Stmt q(kSelectAll);
  ASSERT_TRUE(q.Step());
  EXPECT_EQ("a", q.Text(0));
}

}  // namespace
