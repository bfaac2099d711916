// The compact JSON writer.
#include "tane/json.h"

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

}  // namespace tane
