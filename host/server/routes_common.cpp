// The answers every route sends (the JSON envelope, a host error, the login wait) and the
// reading of one parameter from a request's fields.
#include "routes_common.h"

#include "tane/base/json.h"
#include "tane_webapi/host_errors.h"

namespace tane {
namespace host {

void SendJson(httplib::Response& res, int httpStatus, const Json::Value& envelope) {
  res.status = httpStatus;
  res.set_content(tane::CompactJson(envelope) + "\n", "application/json");
}

void SendHostError(httplib::Response& res, int httpStatus, int code) {
  Json::Value env(Json::objectValue);
  env["success"] = false;
  env["error"]["code"] = code;
  env["error"]["errors"]["reason"] = TANE::HostErrorText(code);
  SendJson(res, httpStatus, env);
}

// When the name is absent *value stays untouched, so a default set by the caller survives, such as
// method "login" in HandleAuth.
bool FindParam(const httplib::Request& req, const std::string& name, std::string* value) {
  auto p = req.params.find(name);
  if (p != req.params.end()) {
    *value = p->second;
    return true;
  }
  // A part with a filename is an uploaded file, and its content is not taken as a value.
  auto f = req.files.find(name);
  if (f != req.files.end() && f->second.filename.empty()) {
    *value = f->second.content;
    return true;
  }
  return false;
}

}  // namespace host
}  // namespace tane
