// What the host knows of a module: the row layout of the table that GetAPITable returns,
// the facts GetAPIModuleFacts tells beside it, and the one place where an entry function is
// run.
#pragma once

#include <memory>
#include <string>

namespace TANE {

class APIRequest;
class APIResponse;

typedef void (*APIEntry)(APIRequest*, APIResponse*);

struct APITableRow {
  const char* api;
  int version;
  const char* method;
  APIEntry entry;
};

typedef void* (*GetAPITableFn)();

// A method that starts a background task, with the methods of its API that report on the
// task (given the start's "task_id") and stop it; carried names a parameter of the start
// that the stop is given again (null when none).
struct APITaskRow {
  const char* api;
  const char* start;
  const char* status;
  const char* stop;
  const char* carried;
};

// What a module tells the host beyond its methods, through the optional export
// GetAPIModuleFacts (a module without it has neither):
// - uploadParams: the parameters that only an uploaded file may carry; the host stores the
//   file and passes its path instead, and refuses a plain value under such a name (a path
//   named by the client). Ends with null.
// - tasks: the methods that start a background task. Ends with the row whose api is null.
struct APIModuleFacts {
  const char* const* uploadParams;
  const APITaskRow* tasks;
};

typedef const APIModuleFacts* (*GetAPIModuleFactsFn)();

// Runs entry(request, response) as the host does: the handler's form error reaches
// response, an exception that leaves the entry becomes error 3300 ("exception" detail),
// and a method that answered nothing gives error 3300. Never throws.
void RunEntry(APIEntry entry, APIRequest* request, APIResponse* response);

// The response of the request being run on this thread (null outside RunEntry).
APIResponse* CurrentResponse();

// Makes response the current one of this thread until destroyed (a background child runs
// its function on a response of its own), then restores the previous one.
class ScopedCurrentResponse {
 public:
  explicit ScopedCurrentResponse(APIResponse* response);
  ~ScopedCurrentResponse();
  ScopedCurrentResponse(const ScopedCurrentResponse&) = delete;
  ScopedCurrentResponse& operator=(const ScopedCurrentResponse&) = delete;

 private:
  APIResponse* previous_;
};

// A loaded module: dlopen of path and its table; the module is closed (dlclose) with it. A
// table of rows linked into the program itself has no handle.
struct LoadedModule {
  LoadedModule() = default;
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  LoadedModule(LoadedModule&& o) noexcept;
  LoadedModule& operator=(LoadedModule&& o) noexcept;

  void* handle = nullptr;
  const APITableRow* rows = nullptr;
  int count = 0;
  const APIModuleFacts* facts = nullptr;  // null when the module tells none
  // The row for (api, version, method), or null.
  const APITableRow* Find(const std::string& api, int version, const std::string& method) const;
  // Whether any row has this API name / this API name and version.
  bool HasAPI(const std::string& api) const;
  bool HasVersion(const std::string& api, int version) const;
  // Whether name is one of the module's upload parameters.
  bool IsUploadParam(const std::string& name) const;
  // The task row whose start is (api, method), or null.
  const APITaskRow* FindTask(const std::string& api, const std::string& method) const;
};
// Loads the module at path. Null on failure with *error set.
std::unique_ptr<LoadedModule> LoadModule(const std::string& path, std::string* error);

}  // namespace TANE
