// The API description: the rule sets of each method, caught in a child on a scratch root,
// and the OpenAPI 3 document made of them, the tables and the error sentences.
#include "tane_webapi/openapi.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "tane/base/json.h"
#include "tane/base/root.h"
#include "tane/base/store.h"
#include "tane/base/unique_fd.h"
#include "tane_webapi/api_request.h"
#include "tane_webapi/param_checker.h"

namespace TANE {
namespace {

// The child's side: the method called with no parameters on the scratch root; its rule
// sets written to out as compact JSON. Never returns.
[[noreturn]] void DescribeInChild(const APITableRow& row, const std::string& root, int out,
                                  int timeoutSec) {
  // SIGALRM's default action ends a method that hangs. The parent then sees a signal instead of a
  // normal exit and reports failure.
  alarm(static_cast<unsigned>(timeoutSec));
  // What a method streams (a download) goes nowhere: standard output may be the document's.
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(1);
  // The child's environment is its own copy, so the caller keeps its root. The variable is set
  // before ResetRoot and the store is closed before the method runs, so that the method starts on
  // the scratch root.
  setenv("TANE_ROOT", root.c_str(), 1);
  tane::ResetRoot();
  tane::store::Close();
  std::vector<Json::Value> captured;
  APIRequest request(row.api, row.version, row.method, Json::Value(Json::objectValue), "admin");
  APIResponse response;
  // Capturing covers just the entry's run and is switched off before captured is read and its
  // items are moved out.
  ParameterChecker::CaptureRules(&captured);
  // The answer in response is ignored: a method that refuses the empty parameters, or throws, is
  // still described by the rule sets caught until then.
  RunEntry(row.entry, &request, &response);
  ParameterChecker::CaptureRules(nullptr);
  Json::Value sets(Json::arrayValue);
  for (Json::Value& s : captured) sets.append(std::move(s));
  const std::string text = tane::CompactJson(sets);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(out, text.data() + done, text.size() - done);
    if (n <= 0) _exit(1);
    done += static_cast<size_t>(n);
  }
  // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
  // would otherwise act a second time in the child.
  _exit(0);
}

// The schema of a parameter of type code code, as its value decodes.
Json::Value SchemaOf(int code) {
  // The cases mirror ParameterChecker::matches, so a new type code needs a case in both. Code 9,
  // for example, gives oneOf a string or an array of strings.
  Json::Value s(Json::objectValue);
  auto arrayOf = [](const char* item) {
    Json::Value a(Json::objectValue);
    a["type"] = "array";
    a["items"]["type"] = item;
    return a;
  };
  auto simple = [](const char* type) {
    Json::Value v(Json::objectValue);
    v["type"] = type;
    return v;
  };
  switch (code) {
    case 1:
      return simple("integer");
    case 4:
      return simple("string");
    case 5:
      return simple("boolean");
    case 7:
      return simple("object");
    case 8:
      return simple("array");
    case 9:
      s["oneOf"].append(simple("string"));
      s["oneOf"].append(arrayOf("string"));
      return s;
    case 12:
      s["oneOf"].append(simple("object"));
      s["oneOf"].append(arrayOf("object"));
      return s;
    case 13:
      return arrayOf("object");
    default:
      // An unknown code yields a schema with a description but no type, so it puts no limit on the
      // value.
      s["description"] = "type code " + std::to_string(code);
      return s;
  }
}

// The form fields of one method: api, version and method fixed, then its parameters.
Json::Value RequestSchema(const DescribedMethod& m) {
  Json::Value schema(Json::objectValue);
  schema["type"] = "object";
  Json::Value& props = schema["properties"];
  props["api"]["type"] = "string";
  props["api"]["enum"].append(m.row->api);
  props["version"]["type"] = "integer";
  props["version"]["enum"].append(m.row->version);
  props["method"]["type"] = "string";
  props["method"]["enum"].append(m.row->method);
  // A std::set drops names required by several rule sets and gives the list a stable, sorted
  // order.
  std::set<std::string> required = {"api", "version", "method"};
  for (const Json::Value& set : m.ruleSets) {
    const Json::Value& fields = set["field"];
    if (!fields.isObject()) continue;
    for (const std::string& name : fields.getMemberNames()) {
      const Json::Value& rule = fields[name];
      // The first rule set that names a parameter decides its schema. This also keeps the fixed
      // api, version and method fields from being replaced by a rule of the same name.
      if (!props.isMember(name)) {
        props[name] = SchemaOf(rule["type"].isInt() ? rule["type"].asInt() : 0);
        props[name]["x-type-code"] = rule["type"];
      }
      // One set marking a parameter necessary is enough. If the first set has id as type 1 and
      // optional, and a second has it as type 4 and necessary, id becomes a required integer.
      if (rule["necessary"].isBool() && rule["necessary"].asBool()) required.insert(name);
    }
  }
  for (const std::string& r : required) schema["required"].append(r);
  return schema;
}

// The body of a method whose fields are the schema named name (in components).
Json::Value RequestBody(const std::string& name) {
  Json::Value body(Json::objectValue);
  body["required"] = true;
  body["description"] =
      "Each parameter value is JSON text (text that is not JSON is a string); a file "
      "parameter is a multipart part.";
  // The name must be the key under which BuildOpenAPI stores the method's schema, or the reference
  // points at nothing.
  const std::string ref = "#/components/schemas/" + name;
  body["content"]["application/x-www-form-urlencoded"]["schema"]["$ref"] = ref;
  body["content"]["multipart/form-data"]["schema"]["$ref"] = ref;
  return body;
}

// Errors are covered by this same answer: the success member of the envelope tells them apart.
Json::Value EnvelopeAnswer() {
  Json::Value r(Json::objectValue);
  r["description"] = "The envelope: success with data, or the error's code and detail.";
  r["content"]["application/json"]["schema"]["$ref"] = "#/components/schemas/Envelope";
  return r;
}

Json::Value Components(const Json::Value& codes) {
  Json::Value c(Json::objectValue);
  // This reference stays valid while the Error schema is added below, since jsoncpp keeps object
  // members in a std::map.
  Json::Value& env = c["schemas"]["Envelope"];
  env["type"] = "object";
  env["required"].append("success");
  env["properties"]["success"]["type"] = "boolean";
  env["properties"]["data"]["description"] = "the method's answer (when success is true)";
  env["properties"]["error"]["$ref"] = "#/components/schemas/Error";
  Json::Value& err = c["schemas"]["Error"];
  err["type"] = "object";
  err["required"].append("code");
  err["properties"]["errors"]["description"] = "the error's detail, or null";
  Json::Value& code = err["properties"]["code"];
  code["type"] = "integer";
  // Keyed by number so that 200 comes before 1000; as text, 1000 would sort first.
  std::map<long, std::string> sorted;
  for (const std::string& k : codes.getMemberNames()) {
    char* end = nullptr;
    long n = std::strtol(k.c_str(), &end, 10);
    // Keys with trailing text such as 12a, negative numbers and entries whose value is not a
    // string are left out.
    if (*end == '\0' && n >= 0 && codes[k].isString()) sorted[n] = codes[k].asString();
  }
  std::string lines;
  for (const auto& e : sorted) {
    code["enum"].append(static_cast<Json::Int64>(e.first));
    code["x-sentences"][std::to_string(e.first)] = e.second;
    lines += std::to_string(e.first) + ": " + e.second + "\n";
  }
  code["description"] = lines;
  // The scheme's name, session, is the one the document's security entry refers to; the cookie
  // name id is the one the login answer describes.
  c["securitySchemes"]["session"]["type"] = "apiKey";
  c["securitySchemes"]["session"]["in"] = "cookie";
  c["securitySchemes"]["session"]["name"] = "id";
  return c;
}

Json::Value FixedPaths() {
  Json::Value paths(Json::objectValue);
  Json::Value& login = paths["/webapi/auth.cgi"]["post"];
  login["summary"] = "log in (method=login, account, passwd) or out (method=logout)";
  login["operationId"] = "auth";
  // An empty list overrides the document-wide session requirement, since a client has no session
  // before logging in. The query path below sets none and so keeps the requirement.
  login["security"] = Json::Value(Json::arrayValue);
  Json::Value& schema =
      login["requestBody"]["content"]["application/x-www-form-urlencoded"]["schema"];
  schema["type"] = "object";
  // Only method is required, because a logout carries no account or passwd.
  schema["required"].append("method");
  schema["properties"]["method"]["type"] = "string";
  schema["properties"]["method"]["enum"].append("login");
  schema["properties"]["method"]["enum"].append("logout");
  schema["properties"]["account"]["type"] = "string";
  schema["properties"]["passwd"]["type"] = "string";
  schema["properties"]["passwd"]["format"] = "password";
  login["responses"]["200"] = EnvelopeAnswer();
  login["responses"]["200"]["description"] = "logged in: the session cookie \"id\" is set";
  Json::Value& query = paths["/webapi/query.cgi"]["get"];
  query["summary"] = "the loaded APIs, their versions and methods";
  query["operationId"] = "query";
  query["responses"]["200"] = EnvelopeAnswer();
  return paths;
}

}  // namespace

// Runs the method in a forked child, so a crash or a changed root stays out of this process. On
// success *ruleSets is an array, empty when the method handed over no rules; on failure its
// content is not to be used.
bool CaptureMethodRules(const APITableRow& row, const std::string& scratchRoot, int timeoutSec,
                        Json::Value* ruleSets, std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  tane::UniqueFd in(fds[0]), out(fds[1]);
  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    // The child leads its own process group, so the kill below reaches what the method started but
    // not the caller. That kill comes after the wait, when this call has already been made.
    setpgid(0, 0);
    DescribeInChild(row, scratchRoot, out.get(), timeoutSec);
  }
  // Without closing the parent's copy of the write end, the pipe would never report its end.
  out.reset();
  // The answer (a few rule sets) fits the pipe: the child is waited for first, then what it
  // may have left running is ended, and the pipe read as far as it holds.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);
  // A process that left the group may still hold the write end. Non-blocking reads then stop with
  // EAGAIN instead of waiting for it.
  fcntl(in.get(), F_SETFL, O_NONBLOCK);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(in.get(), buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  // The exit status is tested first, so text from a child that failed or was killed is not even
  // parsed. A method without rules still writes an empty array, which passes.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !tane::ParseJson(text, ruleSets) ||
      !ruleSets->isArray()) {
    *error = std::string("describing ") + row.api + " " + row.method + " failed";
    return false;
  }
  return true;
}

Json::Value BuildOpenAPI(const std::vector<DescribedMethod>& methods, const Json::Value& codes) {
  Json::Value doc(Json::objectValue);
  doc["openapi"] = "3.0.3";
  doc["info"]["title"] = "TANE web API";
  doc["info"]["version"] = "1";
  doc["info"]["description"] =
      "Every method is a POST (or GET) of /webapi/entry.cgi with the fields api, version and "
      "method and the method's parameters; each path below is that URL with the three "
      "fields in its query. Only members of the group administrators may log in and call.";
  // The empty array is the list of scopes, which a cookie scheme does not have.
  doc["security"][0]["session"] = Json::Value(Json::arrayValue);
  // The fixed paths and the components are assigned before the loop, because assigning them later
  // would wipe the entries the loop adds under the same members.
  doc["paths"] = FixedPaths();
  doc["components"] = Components(codes);
  for (const DescribedMethod& m : methods) {
    // The query is part of the key because all methods share one URL and would otherwise overwrite
    // each other's post entry.
    const std::string path = std::string("/webapi/entry.cgi?api=") + m.row->api +
                             "&version=" + std::to_string(m.row->version) +
                             "&method=" + m.row->method;
    Json::Value& op = doc["paths"][path]["post"];
    // For api A, version 2 and method get the id is A.v2.get. It names both the operation and its
    // request schema.
    const std::string id =
        std::string(m.row->api) + ".v" + std::to_string(m.row->version) + "." + m.row->method;
    op["operationId"] = id;
    op["tags"].append(m.row->api);
    op["summary"] = std::string(m.row->api) + " " + m.row->method + " (version " +
                    std::to_string(m.row->version) + ")";
    doc["components"]["schemas"][id] = RequestSchema(m);
    op["requestBody"] = RequestBody(id);
    // Tested before the empty case, so that a method whose description failed is not said to check
    // its parameters itself.
    if (!m.described) {
      op["description"] =
          "This method could not be described (called with no parameters it ended "
          "abnormally): its parameters are not named here.";
    } else if (m.ruleSets.empty()) {
      op["description"] =
          "This method checks its parameters itself (it hands no rule set to the checker): "
          "they are not described here.";
    }
    op["responses"]["200"] = EnvelopeAnswer();
  }
  return doc;
}

}  // namespace TANE
