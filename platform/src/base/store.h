// The record store: one SQLite database under the root ("/var/lib/tane/tane.db"), WAL
// journal, a busy timeout, one connection per process (reopened after fork and when the
// root changes). Families register their tables with a static Schema; every registered
// statement runs when a connection is opened.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tane {
namespace store {

// This process's connection, or null with the error state set to TANE_ERR_DB.
sqlite3* Db();
// Closes the connection (the next Db() reopens; tests that switch roots call it).
void Close();
// Creates the database of another root (root + "/var/lib/tane/tane.db") and runs every
// registered statement on it, without touching this process's connection.
bool InitAt(const std::string& root);

// Static registration: `static tane::store::Schema kSchema("CREATE TABLE IF NOT EXISTS ...");`
struct Schema {
  explicit Schema(const char* ddl);
};

// A prepared statement. Bind indexes start at 1. step() returns true while a row is ready;
// ok() is false after an error (the error state is then set to TANE_ERR_DB).
// Statements are cached per connection by their SQL text: a Stmt takes an idle statement
// prepared earlier for the same text (a nested Stmt of a text in use prepares another
// one) and gives it back reset, with its bindings cleared. Closing or reopening the
// connection (Close, fork, a new root) drops the cache.
class Stmt {
 public:
  explicit Stmt(const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& Bind(int i, const std::string& v);
  Stmt& Bind(int i, const char* v);  // null binds NULL
  Stmt& Bind(int i, int64_t v);
  Stmt& BindNull(int i);
  bool Step();   // true: a row is ready
  bool Run();    // steps to the end; true when no error
  void Reset();  // for reuse with new bindings
  bool ok() const { return ok_; }
  std::string Text(int col) const;
  int64_t Int(int col) const;
  bool IsNull(int col) const;
  int64_t LastInsertId() const;
  int Changes() const;

 private:
  bool StepOnce();
  sqlite3_stmt* stmt_ = nullptr;
  uint64_t conn_ = 0;  // the connection generation the statement was prepared on
  bool ok_ = false;
};

// A write transaction (BEGIN IMMEDIATE); rolled back unless Commit() succeeded. Inside
// another transaction it is a savepoint of it.
class Txn {
 public:
  Txn();
  ~Txn();
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  bool ok() const { return ok_; }
  bool Commit();

 private:
  void ResumeRead();
  bool ok_ = false;
  bool done_ = false;
  bool nested_ = false;
  bool resumeRead_ = false;  // a ReadScope's read was ended for this transaction
};

// Nonzero while a ReadScope's read transaction is open on this thread, and different for
// every such read (a write inside a scope ends one read and starts another): what was read
// under one nonzero value is still what the store holds while the value stays the same.
uint64_t ReadEpoch();
// What a family read once within the current read of this thread's ReadScope (a whole small
// table, say), so that a listing asks it once instead of once per record. Keep one per thread
// (thread_local). Get gives the value loaded in the current read, loading it with load
// (bool(T*)) when this read has none yet; null outside a scope's read or when load fails (then
// the caller reads the store as it would without a scope).
template <typename T>
class PerRead {
 public:
  template <typename Load>
  const T* Get(Load load) {
    const uint64_t epoch = ReadEpoch();
    if (epoch == 0) return nullptr;
    if (epoch_ != epoch) {
      epoch_ = 0;
      value_ = T();
      if (!load(&value_) || ReadEpoch() != epoch) return nullptr;
      epoch_ = epoch;
    }
    return &value_;
  }

 private:
  uint64_t epoch_ = 0;
  T value_;
};

// Inside this thread's live WriteScope: undo runs, last registered first, when the scope's
// commit fails (it undoes what was done outside the store for writes that are then lost, such
// as the folder of a record). Without a scope it is dropped.
void OnScopeCommitFailure(std::function<void()> undo);
// Runs one statement without results; true on success.
bool Exec(const char* sql);

}  // namespace store
}  // namespace tane
