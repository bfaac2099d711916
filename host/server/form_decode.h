// Decoders of what a client sends: URL-encoded forms (query strings and bodies), multipart
// bodies, and a bound on the nesting of a JSON parameter. Free of the HTTP layer so that
// they can be fuzzed alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tane {
namespace host {

// The fields of an application/x-www-form-urlencoded text, in order ("+" is a space,
// "%XX" a byte; a malformed escape is kept as it is).
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text);
// The same, keeping only the fields whose name is one of names (null-ended): the values
// of the others are not decoded.
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text,
                                                            const char* const* names);

struct FormPart {
  std::string name;
  std::string filename;  // empty for a plain field
  std::string contentType;
  std::string_view content;  // within the body decoded
};
// The boundary of a multipart/form-data Content-Type value; "" when there is none.
std::string MultipartBoundary(const std::string& contentType);
// The parts of a multipart/form-data body. false when the body is malformed.
bool DecodeMultipart(std::string_view body, const std::string& boundary,
                     std::vector<FormPart>* parts);

// The deepest nesting of arrays and objects in a JSON text (brackets inside strings do
// not count). Scans the text only; the text need not be valid JSON.
int JsonNestingDepth(const std::string& text);
// Parameters nested deeper than this are refused before a worker runs.
constexpr int kMaxParamDepth = 64;

}  // namespace host
}  // namespace tane
