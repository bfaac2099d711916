// What the host knows of a module: the row layout of the table that GetAPITable returns,
// and the one place where an entry function is run.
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
  // The row for (api, version, method), or null.
  const APITableRow* Find(const std::string& api, int version, const std::string& method) const;
  // Whether any row has this API name / this API name and version.
  bool HasAPI(const std::string& api) const;
  bool HasVersion(const std::string& api, int version) const;
};
// Loads the module at path. Null on failure with *error set.
std::unique_ptr<LoadedModule> LoadModule(const std::string& path, std::string* error);

}  // namespace TANE
