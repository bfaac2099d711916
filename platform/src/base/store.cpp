// The record store: one SQLite connection per process, opened lazily under the root.
#include "base/store.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/dirs.h"
#include "tane/base/error.h"
#include "tane/base/root.h"
#include "tane/base/store.h"

namespace tane {
namespace store {
namespace {

const char kDbPath[] = "/var/lib/tane/tane.db";

std::vector<const char*>& Schemas() {
  static std::vector<const char*> schemas;
  return schemas;
}

struct Conn {
  std::mutex mu;
  sqlite3* db = nullptr;
  pid_t pid = 0;
  std::string root;
  // Connections inherited across fork belong to the parent; they are never used or
  // closed in the child (closing would disturb the parent's locks), only kept reachable.
  std::vector<sqlite3*> abandoned;
  // Counts connections; a statement prepared on an earlier one is never cached again.
  uint64_t generation = 1;
  // The connection (by generation) and thread of the live outermost ReadScope, whose read
  // transaction is open when readOpen is set.
  uint64_t readGeneration = 0;
  std::thread::id readThread;
  bool readOpen = false;
  uint64_t readEpoch = 0;  // counts the reads begun by scopes
  // The live WriteScope (by generation and thread), and whether its transaction is begun.
  bool writeScope = false;
  uint64_t writeGeneration = 0;
  std::thread::id writeThread;
  bool writeOpen = false;
  std::vector<std::function<void()>> undos;  // of the live WriteScope
  // Idle prepared statements of the current connection by SQL text, and their number.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;
  size_t idleCount = 0;
};

// Bounds of the statement cache: statements kept per SQL text and in all.
const size_t kIdlePerText = 4;
const size_t kIdleTotal = 512;

// This process's id. getpid() is a system call at every use and the store asks it for every
// statement: the id is kept, and a child renews it right after fork (pthread_atfork).
std::atomic<pid_t> gPid{0};
void RenewPid() { gPid.store(getpid(), std::memory_order_relaxed); }
pid_t ThisPid() {
  pid_t pid = gPid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const int registered = pthread_atfork(nullptr, nullptr, RenewPid);
  (void)registered;
  pid = getpid();
  gPid.store(pid, std::memory_order_relaxed);
  return pid;
}

Conn& State() {
  static Conn* conn = new Conn;
  return *conn;
}

// The folders above path (a failure shows when the database is opened).
void MakeParents(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
}

bool RunSchemas(sqlite3* db) {
  for (const char* ddl : Schemas()) {
    if (sqlite3_exec(db, ddl, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  }
  return true;
}

sqlite3* OpenAt(const std::string& file) {
  MakeParents(file);
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) != SQLITE_OK ||
      !RunSchemas(db)) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Forgets the cached statements of the current connection; they are finalized only when
// the connection is this process's own (a parent's statements are left alone, like its
// connection). Starts a new generation.
// REQUIRES: c.mu held.
void DropConnection(Conn& c, bool own) {
  for (auto& entry : c.idle) {
    if (own) {
      for (sqlite3_stmt* stmt : entry.second) sqlite3_finalize(stmt);
    }
  }
  c.idle.clear();
  c.idleCount = 0;
  if (c.db) {
    // A statement still in use keeps a closed connection alive until it is finalized.
    if (own)
      sqlite3_close_v2(c.db);
    else
      c.abandoned.push_back(c.db);
  }
  c.db = nullptr;
  ++c.generation;
}

// Db() with c.mu held.
// REQUIRES: c.mu held.
sqlite3* DbLocked(Conn& c) {
  pid_t pid = ThisPid();
  if (c.db && c.pid != pid) DropConnection(c, false);
  if (c.db && c.root != Root()) DropConnection(c, true);
  if (!c.db) {
    c.db = OpenAt(RootPath(kDbPath));
    if (!c.db) {
      KLIBCErrSet(TANE_ERR_DB);
      return nullptr;
    }
    c.pid = pid;
    c.root = Root();
  }
  return c.db;
}

}  // namespace

namespace {
bool InScopeRead(sqlite3* db);
void SetReadOpen(bool open);
bool BeginScopeWrite(sqlite3* db);
}  // namespace

Schema::Schema(const char* ddl) { Schemas().push_back(ddl); }

sqlite3* Db() {
  Conn& c = State();
  std::lock_guard<std::mutex> lock(c.mu);
  return DbLocked(c);
}

void Close() {
  Conn& c = State();
  std::lock_guard<std::mutex> lock(c.mu);
  DropConnection(c, c.pid == ThisPid());
}

bool InitAt(const std::string& root) {
  sqlite3* db = OpenAt(root + kDbPath);
  if (!db) {
    KLIBCErrSet(TANE_ERR_DB);
    return false;
  }
  sqlite3_close(db);
  return true;
}

Stmt::Stmt(const char* sql) {
  Conn& c = State();
  sqlite3* db = nullptr;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    db = DbLocked(c);
    if (!db) return;
    conn_ = c.generation;
    auto it = c.idle.find(sql);
    if (it != c.idle.end() && !it->second.empty()) {
      stmt_ = it->second.back();
      it->second.pop_back();
      --c.idleCount;
      ok_ = true;
      return;
    }
  }
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    KLIBCErrSet(TANE_ERR_DB);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return;
  }
  ok_ = true;
}

// Gives the statement back to the cache of its connection, or finalizes it when the
// connection is gone or the cache is full.
Stmt::~Stmt() {
  if (!stmt_) return;
  Conn& c = State();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (conn_ == c.generation && c.db && c.pid == ThisPid() && c.idleCount < kIdleTotal) {
      std::vector<sqlite3_stmt*>& same = c.idle[sqlite3_sql(stmt_)];
      if (same.size() < kIdlePerText) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        same.push_back(stmt_);
        ++c.idleCount;
        return;
      }
    }
  }
  sqlite3_finalize(stmt_);
}

Stmt& Stmt::Bind(int i, const std::string& v) {
  if (ok_ && sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) !=
                 SQLITE_OK) {
    ok_ = false;
    KLIBCErrSet(TANE_ERR_DB);
  }
  return *this;
}

Stmt& Stmt::Bind(int i, const char* v) {
  if (!v) return BindNull(i);
  return Bind(i, std::string(v));
}

Stmt& Stmt::Bind(int i, int64_t v) {
  if (ok_ && sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) {
    ok_ = false;
    KLIBCErrSet(TANE_ERR_DB);
  }
  return *this;
}

Stmt& Stmt::BindNull(int i) {
  if (ok_ && sqlite3_bind_null(stmt_, i) != SQLITE_OK) {
    ok_ = false;
    KLIBCErrSet(TANE_ERR_DB);
  }
  return *this;
}

bool Stmt::Step() {
  if (!ok_) return false;
  // The first write of a WriteScope begins its transaction.
  if (!sqlite3_stmt_busy(stmt_) && !sqlite3_stmt_readonly(stmt_) &&
      !BeginScopeWrite(sqlite3_db_handle(stmt_))) {
    ok_ = false;
    return false;
  }
  // A write outside a Txn commits on its own, also inside a ReadScope: the scope's read is
  // ended for it and begun again after it.
  if (!sqlite3_stmt_busy(stmt_) && !sqlite3_stmt_readonly(stmt_) &&
      InScopeRead(sqlite3_db_handle(stmt_))) {
    sqlite3* db = sqlite3_db_handle(stmt_);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ok_ = false;
      KLIBCErrSet(TANE_ERR_DB);
      return false;
    }
    SetReadOpen(false);
    const bool row = StepOnce();
    if (sqlite3_get_autocommit(db) != 0 &&
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
      SetReadOpen(true);
    }
    return row;
  }
  return StepOnce();
}

bool Stmt::StepOnce() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    ok_ = false;
    KLIBCErrSet(TANE_ERR_DB);
  }
  return false;
}

bool Stmt::Run() {
  while (Step()) {
  }
  return ok_;
}

void Stmt::Reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  ok_ = true;
}

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (!p) return std::string();
  return std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col));
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_, col); }

bool Stmt::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int64_t Stmt::LastInsertId() const { return sqlite3_last_insert_rowid(sqlite3_db_handle(stmt_)); }

int Stmt::Changes() const { return sqlite3_changes(sqlite3_db_handle(stmt_)); }

namespace {

// True when the connection's open transaction is the read of a ReadScope of this thread.
bool InScopeRead(sqlite3* db) {
  Conn& c = State();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.readOpen && c.db == db && c.readGeneration == c.generation &&
         c.readThread == std::this_thread::get_id() && sqlite3_get_autocommit(db) == 0;
}

// Begins the transaction of this thread's live WriteScope when it is not begun yet; false
// (error state set) when it could not be begun. True without a scope.
bool BeginScopeWrite(sqlite3* db) {
  Conn& c = State();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.writeScope || c.writeOpen || c.db != db || c.writeGeneration != c.generation ||
        c.writeThread != std::this_thread::get_id() || sqlite3_get_autocommit(db) == 0) {
      return true;
    }
  }
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    KLIBCErrSet(TANE_ERR_DB);
    return false;
  }
  std::lock_guard<std::mutex> lock(c.mu);
  c.writeOpen = true;
  return true;
}

void SetReadOpen(bool open) {
  Conn& c = State();
  std::lock_guard<std::mutex> lock(c.mu);
  c.readOpen = open;
  if (open) ++c.readEpoch;
}

}  // namespace

ReadScope::ReadScope() {
  sqlite3* db = Db();
  if (!db || sqlite3_get_autocommit(db) == 0) return;
  Conn& c = State();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.readOpen && c.readGeneration == c.generation) return;
  }
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  std::lock_guard<std::mutex> lock(c.mu);
  c.readGeneration = c.generation;
  c.readThread = std::this_thread::get_id();
  c.readOpen = true;
  ++c.readEpoch;
  began_ = true;
}

ReadScope::~ReadScope() {
  if (!began_) return;
  Conn& c = State();
  sqlite3* db = nullptr;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    const bool same = c.readGeneration == c.generation && c.pid == ThisPid();
    db = same ? c.db : nullptr;
    c.readOpen = false;
    c.readGeneration = 0;
  }
  // Nothing was written in the read: ending it is a commit of nothing.
  if (db && sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

WriteScope::WriteScope() {
  sqlite3* db = Db();
  if (!db || sqlite3_get_autocommit(db) == 0) return;
  Conn& c = State();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.writeScope || (c.readOpen && c.readGeneration == c.generation)) return;
  c.writeScope = true;
  c.writeGeneration = c.generation;
  c.writeThread = std::this_thread::get_id();
  c.writeOpen = false;
  active_ = true;
}

WriteScope::~WriteScope() { Commit(); }

bool WriteScope::Commit() {
  if (!active_) return true;
  active_ = false;
  Conn& c = State();
  sqlite3* db = nullptr;
  std::vector<std::function<void()>> undos;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    const bool open = c.writeOpen && c.writeGeneration == c.generation && c.pid == ThisPid();
    db = open ? c.db : nullptr;
    c.writeScope = false;
    c.writeOpen = false;
    undos.swap(c.undos);
  }
  if (!db || sqlite3_get_autocommit(db) != 0) return true;
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  for (auto it = undos.rbegin(); it != undos.rend(); ++it) (*it)();
  KLIBCErrSet(TANE_ERR_DB);
  return false;
}

void OnScopeCommitFailure(std::function<void()> undo) {
  Conn& c = State();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.writeScope && c.writeGeneration == c.generation &&
      c.writeThread == std::this_thread::get_id()) {
    c.undos.push_back(std::move(undo));
  }
}

// A transaction inside another one becomes a savepoint, so helpers can nest. Inside the read
// of a ReadScope it ends that read first and writes in a transaction of its own; inside a
// WriteScope it is a savepoint of the scope's transaction.
Txn::Txn() {
  sqlite3* db = Db();
  if (!db) return;
  if (!BeginScopeWrite(db)) return;
  if (InScopeRead(db)) {
    if (!Exec("COMMIT")) return;
    SetReadOpen(false);
    resumeRead_ = true;
  }
  nested_ = sqlite3_get_autocommit(db) == 0;
  ok_ = Exec(nested_ ? "SAVEPOINT tane_txn" : "BEGIN IMMEDIATE");
  if (!ok_) ResumeRead();
}

Txn::~Txn() {
  if (!ok_ || done_) return;
  if (nested_) {
    Exec("ROLLBACK TO tane_txn");
    Exec("RELEASE tane_txn");
  } else {
    Exec("ROLLBACK");
  }
  ResumeRead();
}

bool Txn::Commit() {
  if (!ok_ || done_) return false;
  done_ = true;
  bool ok = Exec(nested_ ? "RELEASE tane_txn" : "COMMIT");
  if (!ok && !nested_) Exec("ROLLBACK");
  ResumeRead();
  return ok;
}

// Starts the ReadScope's read again after this transaction ended it.
void Txn::ResumeRead() {
  if (!resumeRead_) return;
  resumeRead_ = false;
  sqlite3* db = Db();
  if (db && sqlite3_get_autocommit(db) != 0 &&
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
    SetReadOpen(true);
  }
}

uint64_t ReadEpoch() {
  Conn& c = State();
  std::lock_guard<std::mutex> lock(c.mu);
  const bool open = c.readOpen && c.db && c.readGeneration == c.generation && c.pid == ThisPid() &&
                    c.readThread == std::this_thread::get_id() && sqlite3_get_autocommit(c.db) == 0;
  return open ? c.readEpoch : 0;
}

bool Exec(const char* sql) {
  sqlite3* db = Db();
  if (!db) return false;
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    KLIBCErrSet(TANE_ERR_DB);
    return false;
  }
  return true;
}

}  // namespace store
}  // namespace tane
