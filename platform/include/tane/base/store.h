// The record store's connection, as far as programs and tests that switch roots see it.
#pragma once

namespace tane {
namespace store {
// Closes this process's record-store connection; the next use reopens it under the
// current root (tests that switch roots call it after ResetRoot).
void Close();

// One moment of the store for a request that reads many records (a listing): while the
// outermost scope of the process lives, the reads of this process's connection run in one
// read transaction, so the store's locking is paid once and every record comes from the
// same committed state. A write transaction begun inside ends the read, writes, and starts a
// new read after it (writes never wait on the scope). Scopes nest; inner ones do nothing.
// Without a connection (the store cannot be opened) the scope does nothing either.
class ReadScope {
 public:
  ReadScope();
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  bool began_ = false;
};

// The writes of one request committed together, with one sync: while a scope lives on this
// thread, the first write (a Txn or a statement that writes) begins one write transaction
// (BEGIN IMMEDIATE, so readers never wait and other writers wait from the first write on),
// and every later write and Txn is part of it; Commit() commits it once at full durability.
// A scope that ends without Commit() commits too, so what was written stands as it would
// without the scope. Inner scopes, and scopes begun inside a transaction or a ReadScope, do
// nothing.
class WriteScope {
 public:
  WriteScope();
  ~WriteScope();
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  // Commits what was written (true also when nothing was); false with the error state set
  // when the commit failed, and then nothing of it was written.
  bool Commit();

 private:
  bool active_ = false;
};
}  // namespace store
}  // namespace tane
