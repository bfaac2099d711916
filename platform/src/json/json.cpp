// The compact JSON writer and the reader.
#include "tane/json.h"

#include <memory>

namespace tane {

std::string CompactJson(const Json::Value& value) {
  // One builder per thread: its settings are read for every write.
  thread_local const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return b;
  }();
  return Json::writeString(builder, value);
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
