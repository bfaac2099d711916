// Read-only registrations: a subscriber (a service) marks a share read-only with a reason.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/store.h"
#include "tane/base/error.h"
#include "tane/share/attr.h"
#include "tane/base/testing.h"

namespace {

// Keeps one row per pair of share and subscriber; a share counts as read-only while it has at
// least one row. Registering and unregistering write the table directly, while the three queries
// go through FirstRegistration, which answers with the row of lowest seq, either from a per-thread
// map of the whole table or by a query for the one share. Both ways must treat letter case alike.
tane::store::Schema kReadOnlySchema(
    "CREATE TABLE IF NOT EXISTS share_readonly ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " share TEXT NOT NULL COLLATE NOCASE,"
    " subscriber TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " UNIQUE(share, subscriber))");

// The share column compares with SQLite's NOCASE collation, which folds ASCII letters only.
std::string NoCase(const std::string& name) {
  // Folded by hand because tolower follows the locale; a wider folding would let the map match
  // names that the SQL comparison keeps apart.
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The first registration (subscriber, reason) of every share that has one, read once per read
// of a ReadScope: a listing asks for every share.
typedef std::unordered_map<std::string, std::pair<std::string, std::string>> FirstOfShare;
thread_local tane::store::PerRead<FirstOfShare> tFirst;

// The first registration of name: 1 with its subscriber and reason, 0 when none, -1.
int FirstRegistration(const char* name, std::string* subscriber, std::string* reason) {
  if (!name) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  const FirstOfShare* kept = tFirst.Get([](FirstOfShare* out) {
    // emplace keeps the entry already there, so the order by seq makes the oldest row win: after
    // "Photo" from one subscriber, a row for "photo" from another changes nothing.
    tane::store::Stmt q("SELECT share, subscriber, reason FROM share_readonly ORDER BY seq");
    while (q.Step()) out->emplace(NoCase(q.Text(0)), std::make_pair(q.Text(1), q.Text(2)));
    return q.ok();
  });
  if (kept) {
    auto it = kept->find(NoCase(name));
    if (it == kept->end()) return 0;
    if (subscriber) *subscriber = it->second.first;
    if (reason) *reason = it->second.second;
    return 1;
  }
  // Without a map, the same order with LIMIT 1 gives the same answer for this share.
  tane::store::Stmt q(
      "SELECT subscriber, reason FROM share_readonly WHERE share = ?1 ORDER BY seq LIMIT 1");
  if (!q.ok()) return -1;
  q.Bind(1, name);
  if (!q.Step()) return q.ok() ? 0 : -1;
  if (subscriber) *subscriber = q.Text(0);
  if (reason) *reason = q.Text(1);
  return 1;
}

}  // namespace

int TANEShareAttrReadOnlyReg(const char* name, const char* subscriber, const char* reason) {
  TANE_FAULT_POINT("TANEShareAttrReadOnlyReg");
  if (!name || !*name || !subscriber || !*subscriber || !reason) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // The update leaves seq alone, so a subscriber that registers again changes its reason but not
  // its place in the order.
  tane::store::Stmt q(
      "INSERT INTO share_readonly (share, subscriber, reason) VALUES (?1, ?2, ?3)"
      " ON CONFLICT(share, subscriber) DO UPDATE SET reason = excluded.reason");
  if (!q.ok()) return -1;
  q.Bind(1, name).Bind(2, subscriber).Bind(3, reason);
  return q.Run() ? 0 : -1;
}

// Removes this subscriber's row only; the share stays read-only while another subscriber has one.
// The share name matches in either ASCII case, the subscriber only exactly.
int TANEShareAttrReadOnlyUnreg(const char* name, const char* subscriber) {
  TANE_FAULT_POINT("TANEShareAttrReadOnlyUnreg");
  if (!name || !subscriber) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  tane::store::Stmt q("DELETE FROM share_readonly WHERE share = ?1 AND subscriber = ?2");
  if (!q.ok()) return -1;
  q.Bind(1, name).Bind(2, subscriber);
  return q.Run() ? 0 : -1;
}

int KLIBShareIsReadOnlyGet(PTANESHARE share, int* value) {
  TANE_FAULT_POINT("KLIBShareIsReadOnlyGet");
  if (!share || !value) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  int r = FirstRegistration(share->szName.c_str(), nullptr, nullptr);
  if (r < 0) return -1;
  *value = r;
  return 0;
}

// Returns 1 with a null *reason when the share has no registration, and 0 with a copy of the first
// one's reason, which the caller releases with free.
int TANEShareAttrReadOnlyCanReg(const char* name, int flags, char** reason) {
  TANE_FAULT_POINT("TANEShareAttrReadOnlyCanReg");
  if (!reason) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  *reason = nullptr;
  std::string text;
  int r = FirstRegistration(name, nullptr, &text);
  if (r < 0) return -1;
  if (r == 0) return 1;
  *reason = strdup(text.c_str());
  if (!*reason) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  // Set although the result is 0 and not -1: the code tells the caller why registering is refused.
  KLIBCErrSet(TANE_ERR_READ_ONLY);
  return 0;
}

// Returns 0 both with and without a registration, so the caller tells them apart by *subscriber,
// which stays null when there is none. A string returned there is released with free.
int TANEShareAttrReadOnlySubscriberGet(const char* name, char** subscriber) {
  TANE_FAULT_POINT("TANEShareAttrReadOnlySubscriberGet");
  if (!subscriber) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  *subscriber = nullptr;
  std::string text;
  int r = FirstRegistration(name, &text, nullptr);
  if (r <= 0) return r;
  *subscriber = strdup(text.c_str());
  if (!*subscriber) {
    KLIBCErrSet(TANE_ERR_OOM);
    return -1;
  }
  return 0;
}
