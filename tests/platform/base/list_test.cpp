// String lists, hashes, multi-results, string helpers and the Unicode helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tane/base/error.h"
#include "tane/base/list.h"

namespace {

// Exercises the C-style list, hash and multi-result containers, then splitting, bounded copying
// and Unicode case and normal forms. Containers are allocated, filled through the address of their
// pointer or through the pointer itself, read back and freed by the test. Expected contents are
// compared as whole vectors, so order counts as well as membership. Refused calls return -1, and
// some checks also read the code left in KLIBCErrGet.
TEST(CoreListTest, PushInsertFindRemoveOrSort) {
  PKLIBSZLIST list = KLIBCSzListAlloc(2);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1, KLIBCSzListPush(&list, "b"));
  EXPECT_EQ(2, KLIBCSzListPush(&list, "c"));
  EXPECT_EQ(3, KLIBCSzListPush(&list, "d"));  // grows past the initial capacity
  EXPECT_EQ(4, KLIBCSzListInsert(&list, 0, "a"));
  // The list has four items, so index 9 lies past the end; the insert is refused and the count
  // stays 4.
  EXPECT_EQ(-1, KLIBCSzListInsert(&list, 9, "x"));
  EXPECT_EQ(4, list->nItem);
  EXPECT_STREQ("a", KLIBCSzListGet(list, 0));
  EXPECT_EQ(nullptr, KLIBCSzListGet(list, 4));
  EXPECT_EQ(nullptr, KLIBCSzListGet(list, -1));
  EXPECT_EQ(2, KLIBCSzListFind(list, "c"));
  EXPECT_EQ(-1, KLIBCSzListFind(list, "C"));
  EXPECT_EQ(0, KLIBCSzListRemove(list, 1));
  // One removal left three items, so index 3 is just past the last.
  EXPECT_EQ(-1, KLIBCSzListRemove(list, 3));
  EXPECT_EQ((std::vector<std::string>{"a", "c", "d"}), list->items);

  PKLIBSZLIST other = KLIBCSzListAlloc(0);
  KLIBCSzListPush(&other, "d");
  KLIBCSzListPush(&other, "b");
  KLIBCSzListPush(&other, "a");
  KLIBCSzListPush(&other, "b");
  // Of d, b, a, b only b is new, and its second copy is skipped, so three items become four.
  EXPECT_EQ(4, KLIBCSzListOr(&list, other, 0));
  // The new items follow the old ones in src's order, each once.
  EXPECT_EQ((std::vector<std::string>{"a", "c", "d", "b"}), list->items);
  EXPECT_EQ(4, KLIBCSzListOr(&list, list));  // with itself: nothing new
  EXPECT_EQ(4, KLIBCSzListOr(&list, nullptr));
  // The second argument picks the direction: 1 sorts ascending, 0 descending.
  ASSERT_EQ(0, KLIBCSzListSortItems(list, 1));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), list->items);
  ASSERT_EQ(0, KLIBCSzListSortItems(list, 0));
  EXPECT_EQ((std::vector<std::string>{"d", "c", "b", "a"}), list->items);
  KLIBCSzListClear(list);
  EXPECT_EQ(0, list->nItem);
  EXPECT_EQ(-1, KLIBCSzListPush(nullptr, "x"));
  EXPECT_EQ(TANE_ERR_BAD_PARAM, KLIBCErrGet());
  KLIBCSzListFree(list);
  KLIBCSzListFree(other);
  KLIBCSzListFree(nullptr);
}

TEST(CoreListTest, HashSetGetRemoveEnum) {
  PKLIBSZHASH hash = KLIBCSzHashAlloc(8);
  ASSERT_NE(nullptr, hash);
  EXPECT_EQ(0, KLIBCSzHashSetValue(&hash, "ZOË", "zoë"));
  EXPECT_EQ(0, KLIBCSzHashSetValue(&hash, "B", "true"));
  // Setting an existing key replaces its value; the enumeration below still finds two keys, not
  // three.
  EXPECT_EQ(0, KLIBCSzHashSetValue(&hash, "B", "false"));
  EXPECT_STREQ("false", KLIBCSzHashGetValue(hash, "B"));
  EXPECT_EQ(nullptr, KLIBCSzHashGetValue(hash, "b"));
  PKLIBSZLIST keys = KLIBCSzListAlloc(1);
  KLIBCSzListPush(&keys, "first");
  // The result counts the keys added, not the list's length, which is now three with the item
  // already there. B precedes ZOË although it was set later, so the order is not that of
  // insertion.
  EXPECT_EQ(2, KLIBCSzHashEnumKey(hash, &keys));
  EXPECT_EQ((std::vector<std::string>{"first", "B", "ZOË"}), keys->items);
  EXPECT_EQ(0, KLIBCSzHashRemoveKey(hash, "B"));
  // Removing a key that is already gone still succeeds.
  EXPECT_EQ(0, KLIBCSzHashRemoveKey(hash, "B"));
  EXPECT_EQ(nullptr, KLIBCSzHashGetValue(hash, "B"));
  EXPECT_EQ(-1, KLIBCSzHashSetValue(&hash, "k", nullptr));
  KLIBCSzListFree(keys);
  KLIBCSzHashFree(hash);
}

TEST(CoreListTest, MultiResultKeepsOneCodePerIndex) {
  PKLIBCMRESULT r = KLIBCMResultAlloc(2);
  ASSERT_NE(nullptr, r);
  // Index 3 lies beyond the two slots asked for, yet the code is kept; indexes that were never
  // set, inside or outside that size, read as 0.
  KLIBCMResultSetCoreErrorByIndex(r, 3, TANE_ERR_LOCKED);
  EXPECT_EQ(0, KLIBCMResultGetCoreErrorByIndex(r, 0));
  EXPECT_EQ(TANE_ERR_LOCKED, KLIBCMResultGetCoreErrorByIndex(r, 3));
  EXPECT_EQ(0, KLIBCMResultGetCoreErrorByIndex(r, 9));
  KLIBCMResultFree(r);
}

TEST(CoreListTest, StrSepAndStrPut) {
  // Each character of sep separates on its own, and empty pieces are dropped: "a,b,,c" gives three
  // items and ",," none.
  static const struct {
    const char* text;
    const char* sep;
    std::vector<std::string> want;
  } kCases[] = {
      {"a,b,,c", ",", {"a", "b", "c"}},
      {",,", ",", {}},
      {"", ",", {}},
      {"zoë,@admins;x", ",;", {"zoë", "@admins", "x"}},
      {"one", ",", {"one"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    PKLIBSZLIST list = KLIBCSzListAlloc(1);
    EXPECT_EQ(static_cast<int>(c.want.size()), KLIBCStrSep(c.text, c.sep, &list));
    EXPECT_EQ(c.want, list->items);
    EXPECT_EQ(list->nItem, static_cast<int>(list->items.size()));
    KLIBCSzListFree(list);
  }
  // Four bytes hold "abc" and its NUL; "abcd" would need five and is refused.
  char buf[4];
  EXPECT_EQ(3, KLIBCStrPut(buf, sizeof(buf), "abc"));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(-1, KLIBCStrPut(buf, sizeof(buf), "abcd"));
}

TEST(CoreUnicodeTest, UpperNormalizeAndCaselessCompare) {
  // Upper-casing may lengthen text, as ß becomes SS. NFC joins e and a combining acute into one
  // letter but keeps the ﬁ ligature, whose split is only a compatibility mapping.
  static const struct {
    const char* text;
    const char* upper;
    const char* nfc;
  } kCases[] = {
      {"photo", "PHOTO", "photo"},
      {"straße", "STRASSE", "straße"},
      {"zoë", "ZOË", "zoë"},
      {"Ze\xCC\x81ro", "ZE\xCC\x81RO", "Zéro"},  // e + combining acute: upper keeps the form
      {"ﬁle", "FILE", "ﬁle"},
      {"привет", "ПРИВЕТ", "привет"},
      {"日本語", "日本語", "日本語"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    char buf[64];
    ASSERT_GE(KLIBCUnicodeUTF8StrUpper(c.text, buf, sizeof(buf)), 0);
    EXPECT_STREQ(c.upper, buf);
    ASSERT_GE(KLIBCUnicodeUTF8StrNormalize(c.text, buf, sizeof(buf)), 0);
    EXPECT_STREQ(c.nfc, buf);
    EXPECT_EQ(c.upper, tane::Upper(c.text));
    EXPECT_EQ(c.nfc, tane::Normalize(c.text));
  }

  // Equality here needs both case folding and normalization: Ë must match e followed by a
  // combining diaeresis, and ß must match SS.
  static const struct {
    const char* a;
    const char* b;
    int sign;
  } kCmp[] = {
      {"Photo", "pHOTO", 0},   {"STRASSE", "straße", 0}, {"ZOË", "zoe\xCC\x88", 0},
      {"Привет", "ПРИВЕТ", 0}, {"abc", "abd", -1},       {"b", "A", 1},
      {"zoë", "zoe", 1},
  };
  for (const auto& c : kCmp) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    int r = KLIBCUnicodeUTF8StrCaseCmp(c.a, c.b);
    // Only the sign is compared, since the size of the result is not part of the expectation.
    EXPECT_EQ(c.sign, r > 0 ? 1 : (r < 0 ? -1 : 0));
  }
}

TEST(CoreUnicodeTest, RefusesInvalidInputAndShortBuffers) {
  char buf[8];
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte; 0xFF below cannot occur in
  // UTF-8 at all.
  EXPECT_EQ(-1, KLIBCUnicodeUTF8StrUpper("\xC3\x28", buf, sizeof(buf)));
  EXPECT_EQ(-1, KLIBCUnicodeUTF8StrNormalize("\xFF", buf, sizeof(buf)));
  // "ßß" is four bytes and upper-cases to four: the result must fit, NUL included.
  char small[4];
  EXPECT_EQ(-1, KLIBCUnicodeUTF8StrUpper("ßß", small, sizeof(small)));
  // A stated size of 5 is just enough for the four letters and the NUL; the returned length leaves
  // the NUL out.
  EXPECT_EQ(4, KLIBCUnicodeUTF8StrUpper("ßß", buf, 5));
  EXPECT_STREQ("SSSS", buf);
}

}  // namespace
