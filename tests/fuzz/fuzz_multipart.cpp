// The multipart decoder: the first line of the input is the Content-Type value, the rest
// the body. Any bytes decode (or are refused) without fault; parts lie inside the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "form_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  const std::string type = input.substr(0, eol);
  const std::string body = eol == std::string::npos ? "" : input.substr(eol + 1);
  std::vector<tane::host::FormPart> parts;
  if (tane::host::DecodeMultipart(body, tane::host::MultipartBoundary(type), &parts)) {
    size_t total = 0;
    for (const auto& p : parts) total += p.content.size();
    if (total > body.size()) std::abort();
  }
  return 0;
}
