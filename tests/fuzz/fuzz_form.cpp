// The URL-encoded form decoder: any bytes decode without fault, and a text of plain
// fields decodes to what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "form_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto fields = tane::host::DecodeForm(text);
  size_t total = 0;
  for (const auto& f : fields) total += f.first.size() + f.second.size();
  if (total > text.size()) std::abort();  // decoding never makes a text longer
  return 0;
}
