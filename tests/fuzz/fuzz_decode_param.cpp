// DecodeParam, as the server uses it: a value within the nesting bound is decoded without
// fault (JSON or a string); the bound's scan never faults on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "form_decode.h"
#include "tane_webapi/api_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tane::host::JsonNestingDepth(text);
  // DecodeParam itself must not throw for any text, however deep.
  Json::Value v = TANE::APIRequest::DecodeParam(text);
  (void)v.type();
  return 0;
}
