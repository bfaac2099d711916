// Unicode helpers over UTF-8, on ICU: upper case, NFC and caseless comparison, each with
// full case mapping (so "ß" upper-cases to "SS" and folds like "ss").
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string>

#include "tane/base/error.h"
#include "tane/base/list.h"
#include "tane/base/testing.h"

namespace {

// UTF-8 to UTF-16; false on invalid UTF-8.
bool ToU16(const char* text, std::u16string* out) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  int32_t n = static_cast<int32_t>(strlen(text));
  u_strFromUTF8(nullptr, 0, &len, text, n, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out->assign(static_cast<size_t>(len), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(&(*out)[0]), len + 1, nullptr, text, n, &err);
  return U_SUCCESS(err);
}

bool ToU8(const std::u16string& in, std::string* out) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  const UChar* src = reinterpret_cast<const UChar*>(in.data());
  int32_t n = static_cast<int32_t>(in.size());
  u_strToUTF8(nullptr, 0, &len, src, n, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out->assign(static_cast<size_t>(len), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(&(*out)[0], len + 1, nullptr, src, n, &err);
  return U_SUCCESS(err);
}

enum class Op { kUpper, kFold, kNfc };

// ICU's NFC instance, fetched once (the instance is safe to share between threads). The
// guarded first fetch also orders ICU's own lazy set-up before every thread's use of it.
const icu::Normalizer2* Nfc() {
  static const icu::Normalizer2* const nfc = [] {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(err);
    return U_SUCCESS(err) ? n : nullptr;
  }();
  return nfc;
}

// Text of ASCII only (most names): each mapping is then the ASCII one (upper case and case
// folding change only A-Z / a-z; NFC leaves ASCII as it is), without the trip through ICU.
bool ApplyAscii(Op op, const char* text, std::string* out) {
  for (const char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  out->assign(text);
  for (char& c : *out) {
    if (op == Op::kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (op == Op::kFold && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return true;
}

// Applies one transformation; false on invalid input.
bool Apply(Op op, const char* text, std::string* out) {
  if (text && ApplyAscii(op, text, out)) return true;
  std::u16string u;
  if (!text || !ToU16(text, &u)) return false;
  const UChar* src = reinterpret_cast<const UChar*>(u.data());
  int32_t n = static_cast<int32_t>(u.size());
  std::u16string r;
  UErrorCode err = U_ZERO_ERROR;
  if (op == Op::kNfc) {
    const icu::Normalizer2* nfc = Nfc();
    if (!nfc) return false;
    icu::UnicodeString s(false, src, n);
    icu::UnicodeString d = nfc->normalize(s, err);
    if (U_FAILURE(err)) return false;
    r.assign(reinterpret_cast<const char16_t*>(d.getBuffer()), static_cast<size_t>(d.length()));
    return ToU8(r, out);
  }
  // Case mappings may grow the text (up to three units per unit).
  r.assign(static_cast<size_t>(n) * 3 + 1, u'\0');
  UChar* dst = reinterpret_cast<UChar*>(&r[0]);
  int32_t cap = static_cast<int32_t>(r.size());
  int32_t len = op == Op::kUpper ? u_strToUpper(dst, cap, src, n, "root", &err)
                                 : u_strFoldCase(dst, cap, src, n, U_FOLD_CASE_DEFAULT, &err);
  if (U_FAILURE(err)) return false;
  r.resize(static_cast<size_t>(len));
  return ToU8(r, out);
}

int ToBuf(Op op, const char* fn, const char* text, char* buf, int size) {
  std::string out;
  if (!buf || size <= 0 || !Apply(op, text, &out)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  if (out.size() >= static_cast<size_t>(size)) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  memcpy(buf, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

}  // namespace

int KLIBCUnicodeUTF8StrUpper(const char* text, char* buf, int size) {
  TANE_FAULT_POINT("KLIBCUnicodeUTF8StrUpper");
  return ToBuf(Op::kUpper, "upper", text, buf, size);
}

int KLIBCUnicodeUTF8StrNormalize(const char* text, char* buf, int size) {
  TANE_FAULT_POINT("KLIBCUnicodeUTF8StrNormalize");
  return ToBuf(Op::kNfc, "nfc", text, buf, size);
}

int KLIBCUnicodeUTF8StrCaseCmp(const char* a, const char* b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  std::string fa = tane::CaseFold(a);
  std::string fb = tane::CaseFold(b);
  // Byte order of UTF-8 is code point order.
  int c = fa.compare(fb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace tane {

std::string Upper(const std::string& text) {
  std::string out;
  return Apply(Op::kUpper, text.c_str(), &out) ? out : text;
}

std::string Normalize(const std::string& text) {
  std::string out;
  return Apply(Op::kNfc, text.c_str(), &out) ? out : text;
}

// Folded and normalised, so that canonically equivalent texts fold alike.
std::string CaseFold(const std::string& text) {
  std::string folded;
  if (!Apply(Op::kFold, Normalize(text).c_str(), &folded)) return text;
  return Normalize(folded);
}

}  // namespace tane
