// String lists, string hashes and multi-results: the small containers that cross the
// platform boundary. Each is allocated by the platform and released with its Free function
// (which accepts null). Functions that fill a list take it by address: they may grow it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>
#include "tane/base/owners.h"

struct KLIBSZLIST {
  int nItem = 0;  // number of items
  int nSize = 0;  // capacity given at allocation (informative; the list grows as needed)
  std::vector<std::string> items;
};
typedef KLIBSZLIST* PKLIBSZLIST;

// Returns a new empty list, or null with the error state set.
PKLIBSZLIST KLIBCSzListAlloc(int size);
void KLIBCSzListFree(PKLIBSZLIST list);
// Item i, or null when i is out of range.
const char* KLIBCSzListGet(PKLIBSZLIST list, int i);
// Appends an item; returns the new count or -1.
int KLIBCSzListPush(PKLIBSZLIST* list, const char* item);
// Inserts at index i (0 = front); returns the new count or -1.
int KLIBCSzListInsert(PKLIBSZLIST* list, int i, const char* item);
// Index of the first item equal to item (exact), or -1.
int KLIBCSzListFind(PKLIBSZLIST list, const char* item);
// Removes item i; returns 0 or -1.
int KLIBCSzListRemove(PKLIBSZLIST list, int i);
// Adds to *dst every item of src that *dst does not hold yet (src null adds nothing);
// returns the new count or -1. flags is reserved (0).
int KLIBCSzListOr(PKLIBSZLIST* dst, PKLIBSZLIST src, int flags = 0);
// Sorts the items by byte order: ascending when ascending is nonzero (callers pass 1),
// descending when 0. Returns 0 or -1.
int KLIBCSzListSortItems(PKLIBSZLIST list, int ascending);
void KLIBCSzListClear(PKLIBSZLIST list);

struct KLIBSZHASH {
  std::unordered_map<std::string, std::string> map;
};
typedef KLIBSZHASH* PKLIBSZHASH;

PKLIBSZHASH KLIBCSzHashAlloc(int size);
void KLIBCSzHashFree(PKLIBSZHASH hash);
// Sets key to value (replacing); returns 0 or -1.
int KLIBCSzHashSetValue(PKLIBSZHASH* hash, const char* key, const char* value);
// The value of key, or null.
const char* KLIBCSzHashGetValue(PKLIBSZHASH hash, const char* key);
int KLIBCSzHashRemoveKey(PKLIBSZHASH hash, const char* key);
// Pushes every key (sorted) into *list; returns the count or -1.
int KLIBCSzHashEnumKey(PKLIBSZHASH hash, PKLIBSZLIST* list);

// Per-item outcome of an operation on several items: one platform error code per index
// (0 = that item succeeded).
struct KLIBCMRESULT {
  std::vector<int> codes;
};
typedef KLIBCMRESULT* PKLIBCMRESULT;

PKLIBCMRESULT KLIBCMResultAlloc(int size);
void KLIBCMResultFree(PKLIBCMRESULT result);
// The code of item i; 0 when i was never set.
int KLIBCMResultGetCoreErrorByIndex(PKLIBCMRESULT result, int i);
void KLIBCMResultSetCoreErrorByIndex(PKLIBCMRESULT result, int i, int code);

// Splits text at any character of sep into *list (appending), leaving out empty pieces;
// returns the number of pieces or -1.
int KLIBCStrSep(const char* text, const char* sep, PKLIBSZLIST* list);
// Copies src into buf of size bytes (always NUL-terminated); returns the length copied, or
// -1 when src does not fit.
int KLIBCStrPut(char* buf, int size, const char* src);
// Releases a text that a platform function allocated and handed over (null accepted).
void KLIBCStrPut(char* text);

// Unicode helpers over UTF-8 (ICU). Each writes into buf of size bytes and returns the
// length written, or -1 (invalid UTF-8, or the result does not fit).
int KLIBCUnicodeUTF8StrUpper(const char* text, char* buf, int size);
// NFC normal form.
int KLIBCUnicodeUTF8StrNormalize(const char* text, char* buf, int size);
// Caseless comparison (full case folding): <0, 0, >0 like strcmp.
int KLIBCUnicodeUTF8StrCaseCmp(const char* a, const char* b);

namespace tane {
// C++ conveniences over the same ICU code.
std::string Upper(const std::string& text);
std::string Normalize(const std::string& text);
std::string CaseFold(const std::string& text);
// text without the blanks (space, tab, carriage return) at its start and end.
std::string Trim(const std::string& text);

using ListOwner = Owner<KLIBSZLIST, KLIBCSzListFree>;
using HashOwner = Owner<KLIBSZHASH, KLIBCSzHashFree>;
using MResultOwner = Owner<KLIBCMRESULT, KLIBCMResultFree>;
}  // namespace tane
