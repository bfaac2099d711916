// The form decoders: percent-decoding of URL-encoded fields, the multipart parser (parts
// split at the boundary, their Content-Disposition name and file name read), and the
// nesting depth of a JSON text counted without parsing it.
#include "form_decode.h"

#include <strings.h>

namespace tane {
namespace host {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the range from b up to but not including e. An escape must lie wholly inside that range,
// so it cannot borrow digits from the next field. For example %2F gives 2 * 16 + 15 = 47, a slash.
std::string Unescape(std::string_view s, size_t b, size_t e) {
  std::string out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < e && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// The value of attribute name (name="value" or name=value) in a header value such as
// `form-data; name="x"; filename="y"`; false when absent.
bool HeaderAttribute(const std::string& value, const char* name, std::string* out) {
  // Starts at the first semicolon, so the leading value (form-data) is never taken for an
  // attribute.
  size_t pos = value.find(';');
  const size_t len = std::string(name).size();
  while (pos != std::string::npos && pos < value.size()) {
    size_t b = value.find_first_not_of(" \t;", pos);
    if (b == std::string::npos) return false;
    size_t eq = value.find('=', b);
    if (eq == std::string::npos) return false;
    std::string key = Trim(value.substr(b, eq - b));
    size_t v = eq + 1;
    std::string text;
    size_t next;
    if (v < value.size() && value[v] == '"') {
      size_t close = value.find('"', v + 1);
      if (close == std::string::npos) return false;
      text = value.substr(v + 1, close - v - 1);
      // Looking for the next semicolon from the closing quote on keeps one inside the quotes, as
      // in "a;b.txt", part of the value.
      next = value.find(';', close);
    } else {
      next = value.find(';', v);
      text = Trim(value.substr(v, next == std::string::npos ? std::string::npos : next - v));
    }
    // Comparing the lengths first stops a longer or shorter key from matching on a shared prefix;
    // case is ignored.
    if (key.size() == len && strncasecmp(key.c_str(), name, len) == 0) {
      *out = text;
      return true;
    }
    pos = next;
  }
  return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text,
                                                            const char* const* names) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('&', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) {
      // '=' is looked for within the field only: the whole decoding stays linear.
      size_t eq = text.substr(pos, end - pos).find('=');
      eq = eq == std::string::npos ? end : pos + eq;
      std::string name = Unescape(text, pos, eq);
      bool keep = !names;
      for (const char* const* n = names; n && *n && !keep; ++n) keep = name == *n;
      if (keep) out.emplace_back(std::move(name), eq < end ? Unescape(text, eq + 1, end) : "");
    }
    pos = end + 1;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text) {
  return DecodeForm(text, nullptr);
}

std::string MultipartBoundary(const std::string& contentType) {
  std::string b;
  if (!HeaderAttribute(contentType, "boundary", &b)) return "";
  if (b.size() > 200) return "";
  return b;
}

bool DecodeMultipart(std::string_view body, const std::string& boundary,
                     std::vector<FormPart>* parts) {
  if (boundary.empty()) return false;
  const std::string dash = "--" + boundary;
  // The line break before a boundary belongs to the delimiter, so it is not part of the content.
  const std::string delim = "\r\n" + dash;
  // The first boundary may start the body or follow a preamble.
  size_t pos;
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    pos = body.find(delim);
    if (pos == std::string::npos) return false;
    pos += delim.size();
  }
  for (;;) {
    // At the top of the loop pos is just past a boundary: two dashes end the body, a line break
    // starts another part.
    if (body.substr(pos, 2) == "--") return true;  // the closing boundary
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return false;
    FormPart part;
    bool named = false;
    size_t line = pos;
    while (line < headEnd) {
      size_t eol = body.find("\r\n", line);
      if (eol == std::string::npos || eol > headEnd) eol = headEnd;
      std::string h(body.substr(line, eol - line));
      size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = Trim(h.substr(0, colon)), value = Trim(h.substr(colon + 1));
        if (strcasecmp(name.c_str(), "Content-Disposition") == 0) {
          named = HeaderAttribute(value, "name", &part.name);
          HeaderAttribute(value, "filename", &part.filename);
        } else if (strcasecmp(name.c_str(), "Content-Type") == 0) {
          part.contentType = value;
        }
      }
      line = eol + 2;
    }
    size_t start = headEnd + 4;
    size_t end = body.find(delim, start);
    if (end == std::string::npos) return false;
    part.content = body.substr(start, end - start);
    // One part without a name fails the whole body. Parts already appended stay in *parts, so the
    // caller must go by the return value.
    if (!named) return false;
    parts->push_back(std::move(part));
    pos = end + delim.size();
  }
}

int JsonNestingDepth(const std::string& text) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Closers without an opener are ignored, so depth never goes below 0. The text [{"a":"]"}]
      // gives 2.
      --depth;
    }
  }
  return deepest;
}

}  // namespace host
}  // namespace tane
