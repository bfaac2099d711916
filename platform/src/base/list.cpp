// String lists, string hashes and multi-results.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "base/alloc.h"
#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"

namespace {

// Implements string lists, string maps and indexed result codes as C-style handles over C++
// containers. Functions that add or remove list items work on the items vector and then bring the
// public counters into line, mostly through Sync, so code that touches items directly must do the
// same. Bad arguments to the changing list and map functions set the error state and give -1,
// while lookups just answer null, -1 or 0. Strings handed out by the getters stay owned by the
// container.
bool ListArg(PKLIBSZLIST* list) {
  if (list && *list) return true;
  KLIBCErrSet(TANE_ERR_BAD_PARAM);
  return false;
}

// nSize grows but does not shrink here: with nSize 4, a fifth item makes both counters 5, and
// removing one then leaves nItem 4 and nSize 5.
void Sync(PKLIBSZLIST list) {
  list->nItem = static_cast<int>(list->items.size());
  if (list->nSize < list->nItem) list->nSize = list->nItem;
}

}  // namespace

PKLIBSZLIST KLIBCSzListAlloc(int size) {
  TANE_FAULT_POINT_RET("KLIBCSzListAlloc", nullptr);
  PKLIBSZLIST list = tane::NewOrOom<KLIBSZLIST>();
  if (!list) return nullptr;
  // The size is only recorded; the new list has no items, and nothing is reserved for them.
  list->nSize = size > 0 ? size : 0;
  return list;
}

void KLIBCSzListFree(PKLIBSZLIST list) { delete list; }

// The returned pointer reaches into the stored string, so it must not be used after that item is
// changed or removed, or the list is freed. Adding items can invalidate it too, since the vector
// may move its strings.
const char* KLIBCSzListGet(PKLIBSZLIST list, int i) {
  if (!list || i < 0 || i >= static_cast<int>(list->items.size())) return nullptr;
  return list->items[static_cast<size_t>(i)].c_str();
}

int KLIBCSzListPush(PKLIBSZLIST* list, const char* item) {
  TANE_FAULT_POINT("KLIBCSzListPush");
  if (!ListArg(list) || !item) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  (*list)->items.emplace_back(item);
  Sync(*list);
  return (*list)->nItem;
}

int KLIBCSzListInsert(PKLIBSZLIST* list, int i, const char* item) {
  TANE_FAULT_POINT("KLIBCSzListInsert");
  // An index equal to the item count is allowed and appends.
  if (!ListArg(list) || !item || i < 0 || i > static_cast<int>((*list)->items.size())) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  (*list)->items.insert((*list)->items.begin() + i, item);
  Sync(*list);
  return (*list)->nItem;
}

int KLIBCSzListFind(PKLIBSZLIST list, const char* item) {
  if (!list || !item) return -1;
  for (size_t i = 0; i < list->items.size(); ++i) {
    if (list->items[i] == item) return static_cast<int>(i);
  }
  return -1;
}

int KLIBCSzListRemove(PKLIBSZLIST list, int i) {
  TANE_FAULT_POINT("KLIBCSzListRemove");
  if (!list || i < 0 || i >= static_cast<int>(list->items.size())) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  list->items.erase(list->items.begin() + i);
  Sync(list);
  return 0;
}

int KLIBCSzListOr(PKLIBSZLIST* dst, PKLIBSZLIST src, int flags) {
  TANE_FAULT_POINT("KLIBCSzListOr");
  if (!ListArg(dst)) return -1;
  // Duplicates already in *dst stay: {a, a} joined with {b, a, b} becomes {a, a, b}, and the
  // result is 3.
  if (src && src != *dst) {
    // One pass over each list with a set of what *dst holds: linear in both lengths. Items
    // are added in src's order, each once.
    std::unordered_set<std::string> held((*dst)->items.begin(), (*dst)->items.end());
    for (const std::string& s : src->items) {
      if (held.insert(s).second) (*dst)->items.push_back(s);
    }
  }
  Sync(*dst);
  return (*dst)->nItem;
}

int KLIBCSzListSortItems(PKLIBSZLIST list, int ascending) {
  TANE_FAULT_POINT("KLIBCSzListSortItems");
  if (!list) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (ascending) {
    std::sort(list->items.begin(), list->items.end());
  } else {
    std::sort(list->items.begin(), list->items.end(), std::greater<std::string>());
  }
  // Sorting by byte order ("10" comes before "9") leaves the count as it was, so no Sync is
  // needed.
  return 0;
}

void KLIBCSzListClear(PKLIBSZLIST list) {
  if (!list) return;
  list->items.clear();
  list->nItem = 0;
}

PKLIBSZHASH KLIBCSzHashAlloc(int size) {
  TANE_FAULT_POINT_RET("KLIBCSzHashAlloc", nullptr);
  PKLIBSZHASH hash = tane::NewOrOom<KLIBSZHASH>();
  return hash;
}

void KLIBCSzHashFree(PKLIBSZHASH hash) { delete hash; }

int KLIBCSzHashSetValue(PKLIBSZHASH* hash, const char* key, const char* value) {
  TANE_FAULT_POINT("KLIBCSzHashSetValue");
  if (!hash || !*hash || !key || !value) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  (*hash)->map[key] = value;
  return 0;
}

// Null means the key is absent, while a key stored with an empty value gives an empty string. The
// pointer is good until that key is set again or removed, or the hash is freed.
const char* KLIBCSzHashGetValue(PKLIBSZHASH hash, const char* key) {
  if (!hash || !key) return nullptr;
  auto it = hash->map.find(key);
  return it == hash->map.end() ? nullptr : it->second.c_str();
}

int KLIBCSzHashRemoveKey(PKLIBSZHASH hash, const char* key) {
  TANE_FAULT_POINT("KLIBCSzHashRemoveKey");
  if (!hash || !key) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // Removing a key that is not there is not an error: the hash ends up without it.
  hash->map.erase(key);
  return 0;
}

int KLIBCSzHashEnumKey(PKLIBSZHASH hash, PKLIBSZLIST* list) {
  TANE_FAULT_POINT("KLIBCSzHashEnumKey");
  if (!hash || !ListArg(list)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  // Sorting a separate vector orders the new keys without moving items already in the caller's
  // list, which stay in front.
  std::vector<std::string> keys;
  keys.reserve(hash->map.size());
  for (const auto& kv : hash->map) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  for (std::string& k : keys) (*list)->items.push_back(std::move(k));
  Sync(*list);
  // This is the number of keys added, not the length of the list.
  return static_cast<int>(hash->map.size());
}

PKLIBCMRESULT KLIBCMResultAlloc(int size) {
  TANE_FAULT_POINT_RET("KLIBCMResultAlloc", nullptr);
  PKLIBCMRESULT result = tane::NewOrOom<KLIBCMRESULT>();
  return result;
}

void KLIBCMResultFree(PKLIBCMRESULT result) { delete result; }

int KLIBCMResultGetCoreErrorByIndex(PKLIBCMRESULT result, int i) {
  if (!result || i < 0 || i >= static_cast<int>(result->codes.size())) return 0;
  return result->codes[static_cast<size_t>(i)];
}

void KLIBCMResultSetCoreErrorByIndex(PKLIBCMRESULT result, int i, int code) {
  if (!result || i < 0) return;
  // Skipped indexes are filled with 0, the same answer the getter gives past the end: setting
  // index 3 on an empty result makes four codes, the first three 0.
  if (i >= static_cast<int>(result->codes.size())) result->codes.resize(static_cast<size_t>(i) + 1);
  result->codes[static_cast<size_t>(i)] = code;
}

// Each character of sep separates on its own and empty pieces are dropped: "a,,b;" with ",;"
// appends "a" and "b" and returns 2. Pieces go after the items already in the list.
int KLIBCStrSep(const char* text, const char* sep, PKLIBSZLIST* list) {
  TANE_FAULT_POINT("KLIBCStrSep");
  if (!text || !sep || !ListArg(list)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  int pieces = 0;
  const char* p = text;
  while (*p) {
    size_t n = strcspn(p, sep);
    if (n > 0) {
      (*list)->items.emplace_back(p, n);
      ++pieces;
    }
    p += n;
    // Steps over one separator, but not over the terminator, which must stop the loop.
    if (*p) ++p;
  }
  Sync(*list);
  return pieces;
}

int KLIBCStrPut(char* buf, int size, const char* src) {
  if (!buf || size <= 0 || !src) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  size_t n = strlen(src);
  // The terminator needs room as well: size 4 takes "abc" but refuses "abcd", leaving buf
  // untouched rather than cutting the text.
  if (n >= static_cast<size_t>(size)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  memcpy(buf, src, n + 1);
  return static_cast<int>(n);
}

// This overload releases text with free(), so it must come from malloc or its kin; null is
// ignored.
void KLIBCStrPut(char* text) { free(text); }

namespace tane {

// Newlines are not stripped, and they also stop the trimming of blanks behind them.
std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

}  // namespace tane
