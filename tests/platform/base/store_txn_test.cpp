// Store transactions: a nested one is a savepoint whose abandon undoes only its own writes,
// also when the outer one commits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/store.h"
#include "support/root_fixture.h"

namespace {

std::vector<std::string> Rows() {
  std::vector<std::string> out;
  tane::store::Stmt q("SELECT v FROM txn_probe ORDER BY k");
  while (q.Step()) out.push_back(q.Text(0));
  return out;
}

bool Insert(const char* v) {
  tane::store::Stmt q("INSERT INTO txn_probe (v) VALUES (?1)");
  q.Bind(1, v);
  return q.Run();
}

class StoreTxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tane::store::Exec("CREATE TABLE txn_probe (k INTEGER PRIMARY KEY, v TEXT)"));
  }
  tane_test::TestRoot root_;
};

TEST_F(StoreTxnTest, AbandonedInnerUndoesOnlyItsWrites) {
  {
    tane::store::Txn outer;
    ASSERT_TRUE(outer.ok());
    ASSERT_TRUE(Insert("outer-before"));
    {
      tane::store::Txn inner;
      ASSERT_TRUE(inner.ok());
      ASSERT_TRUE(Insert("inner"));
    }  // abandoned
    ASSERT_TRUE(Insert("outer-after"));
    ASSERT_TRUE(outer.Commit());
  }
  EXPECT_EQ((std::vector<std::string>{"outer-before", "outer-after"}), Rows());
}

TEST_F(StoreTxnTest, CommittedInnerStaysWithItsOuter) {
  {
    tane::store::Txn outer;
    ASSERT_TRUE(outer.ok());
    {
      tane::store::Txn inner;
      ASSERT_TRUE(Insert("inner"));
      ASSERT_TRUE(inner.Commit());
    }
    ASSERT_TRUE(outer.Commit());
  }
  EXPECT_EQ((std::vector<std::string>{"inner"}), Rows());
  {
    tane::store::Txn outer;
    {
      tane::store::Txn inner;
      ASSERT_TRUE(Insert("gone"));
      ASSERT_TRUE(inner.Commit());
    }
  }  // the outer one abandoned takes its committed savepoint with it
  EXPECT_EQ((std::vector<std::string>{"inner"}), Rows());
}

}  // namespace
