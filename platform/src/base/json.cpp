// The compact JSON writer and the reader.
#include "tane/base/json.h"

#include <charconv>
#include <cstring>
#include <memory>

namespace tane {
namespace {

// The text JsonCpp's stream writer gives with no indentation.
std::string BuilderText(const Json::Value& value) {
  // One builder per thread: its settings are read for every write.
  thread_local const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return b;
  }();
  return Json::writeString(builder, value);
}

bool HasComment(const Json::Value& v) {
  return v.hasComment(Json::commentBefore) || v.hasComment(Json::commentAfterOnSameLine) ||
         v.hasComment(Json::commentAfter);
}

// Appends [begin, end) quoted as JsonCpp's writer quotes it: bytes from 0x20 to 0x7F but '"'
// and '\\' as they are, anything else by JsonCpp's own quoting. false for a text holding NUL
// (JsonCpp's public quoting reads up to the first NUL).
bool AppendQuoted(const char* begin, const char* end, std::string* out) {
  // Bytes that JsonCpp writes as they are.
  static const struct Plain {
    bool is[256];
    Plain() : is() {
      for (int c = 0x20; c <= 0x7F; ++c) is[c] = c != '"' && c != '\\';
    }
  } kPlain;
  const char* p = begin;
  while (p != end && kPlain.is[static_cast<unsigned char>(*p)]) ++p;
  if (p == end) {
    const size_t n = static_cast<size_t>(end - begin);
    const size_t at = out->size();
    out->resize(at + n + 2);
    char* dst = &(*out)[at];
    dst[0] = '"';
    memcpy(dst + 1, begin, n);
    dst[n + 1] = '"';
    return true;
  }
  if (memchr(begin, '\0', static_cast<size_t>(end - begin))) return false;
  out->append(Json::valueToQuotedString(std::string(begin, end).c_str()));
  return true;
}

// Appends the compact text of v; false when v holds what only JsonCpp's writer renders
// (comments, texts with NUL), so that the caller asks it instead.
bool Append(const Json::Value& v, std::string* out) {
  if (HasComment(v)) return false;
  char num[32];
  switch (v.type()) {
    case Json::nullValue:
      out->append("null");
      return true;
    case Json::intValue: {
      const auto r = std::to_chars(num, num + sizeof(num), v.asLargestInt());
      out->append(num, r.ptr);
      return true;
    }
    case Json::uintValue: {
      const auto r = std::to_chars(num, num + sizeof(num), v.asLargestUInt());
      out->append(num, r.ptr);
      return true;
    }
    case Json::realValue:
      out->append(Json::valueToString(v.asDouble()));
      return true;
    case Json::booleanValue:
      out->append(v.asBool() ? "true" : "false");
      return true;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      return v.getString(&begin, &end) && AppendQuoted(begin, end, out);
    }
    case Json::arrayValue: {
      // The members in index order; an index without a member is written null, as JsonCpp
      // writes it.
      out->push_back('[');
      Json::ArrayIndex next = 0;
      for (auto it = v.begin(), last = v.end(); it != last; ++it) {
        const Json::ArrayIndex index = it.index();
        for (; next < index; ++next) out->append(next > 0 ? ",null" : "null");
        if (next > 0) out->push_back(',');
        ++next;
        if (!Append(*it, out)) return false;
      }
      out->push_back(']');
      return true;
    }
    case Json::objectValue: {
      out->push_back('{');
      bool first = true;
      for (auto it = v.begin(), last = v.end(); it != last; ++it) {
        if (!first) out->push_back(',');
        first = false;
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        if (!name || !AppendQuoted(name, end, out)) return false;
        out->push_back(':');
        if (!Append(*it, out)) return false;
      }
      out->push_back('}');
      return true;
    }
  }
  return false;
}

}  // namespace

std::string CompactJson(const Json::Value& value) {
  // Written directly, as JsonCpp's stream writer with no indentation writes it (which walks a
  // stream and copies every member name); what only that writer renders goes to it.
  std::string text;
  if (Append(value, &text)) return text;
  return BuilderText(value);
}

bool ParseJson(const std::string& text, Json::Value* value) {
  thread_local const std::unique_ptr<Json::CharReader> reader(
      Json::CharReaderBuilder().newCharReader());
  std::string errors;
  if (reader->parse(text.data(), text.data() + text.size(), value, &errors)) return true;
  *value = Json::Value();
  return false;
}

}  // namespace tane
