// A change of the key store's location (the key manager's change_location), noted in the
// record store so that a kill at any point leaves one store that holds every key: while the
// new store is being made ("making") the old one is the store and the new one is not listed;
// once the new one holds every key ("made") it is the store and the old one goes. The next
// key-store search, the system check and the start-up finish or undo a change that a kill
// left half done.
#pragma once

#include <string>
#include <vector>

// Begins the change from the store at location `from` to a new one at `to` (locations as
// TANEShareKeyStoreInit takes them) and holds the change for this process until
// TANEShareKeyStoreMoveEnd. Returns 0, or -1 (0x0400 another change runs, 0x0800 a store is
// at `to` already, 0x0E00 or 0xF800 it cannot be noted).
int TANEShareKeyStoreMoveBegin(const std::string& from, const std::string& to);
// The new store holds every key: from here the change is finished, never undone. 0 or -1.
int TANEShareKeyStoreMoveMade();
// Ends the change of this process (done, or given up with the new store removed by the
// caller): drops the note and the hold. 0 or -1.
int TANEShareKeyStoreMoveEnd();
// Finishes ("made": the old store file goes) or undoes ("making": the new store file goes) a
// change whose process is gone; one still running is left. *done (may be null) gets
// "<from> -> <to>" of a change mended. Returns the count mended (0 or 1), or -1.
int TANEShareKeyStoreMoveRecover(std::vector<std::string>* done);
// The location a key-store search must not list while a change runs or is left: the new one
// while it is made, the old one once the new one is whole; "" when none.
std::string TANEShareKeyStoreMoveHidden();
// A change left half done by a killed process (not running): its from and to; false when
// there is none.
bool TANEShareKeyStoreMoveLeft(std::string* from, std::string* to);
