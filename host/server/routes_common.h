// Pieces shared by the route handlers.
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <string>

namespace tane {
namespace host {

// Writes an envelope answer with the HTTP status.
void SendJson(httplib::Response& res, int httpStatus, const Json::Value& envelope);
// A host error: {"success": false, "error": {"code": code, "errors": {"reason": text}}}.
void SendHostError(httplib::Response& res, int httpStatus, int code);
// A login that must wait: 429 with error 407 and Retry-After: seconds.
void SendLoginWait(httplib::Response& res, int seconds);
// The first value of a request parameter (query, form or multipart field); "" when absent.
bool FindParam(const httplib::Request& req, const std::string& name, std::string* value);

}  // namespace host
}  // namespace tane
