// Loading a module and running its entry functions.
#include "tane_webapi/module_table.h"

#include <dlfcn.h>

#include <exception>

#include "tane_webapi/api_request.h"

namespace TANE {
namespace {
// One pointer per thread, so calls running in parallel threads each find their own response.
thread_local APIResponse* tCurrent = nullptr;
}  // namespace

APIResponse* CurrentResponse() { return tCurrent; }

// Remembers the response that was current, so scopes can nest: when an inner one ends, the outer
// response is current again. They must end in reverse order on the same thread.
ScopedCurrentResponse::ScopedCurrentResponse(APIResponse* response) : previous_(tCurrent) {
  tCurrent = response;
}

ScopedCurrentResponse::~ScopedCurrentResponse() { tCurrent = previous_; }

// Runs the entry with response as the thread's current one and turns an exception into error 3300,
// replacing even an answer the method had already set.
void RunEntry(APIEntry entry, APIRequest* request, APIResponse* response) {
  ScopedCurrentResponse current(response);
  Json::Value detail;
  bool threw = false;
  try {
    entry(request, response);
  } catch (const std::exception& e) {
    threw = true;
    detail["exception"] = e.what();
  } catch (...) {
    threw = true;
    detail["exception"] = "unknown exception";
  }
  if (threw) {
    response->SetError(3300, detail);
  } else if (!response->IsAnswered() && response->IsOutputEnabled()) {
    // A method that returns without answering also gets 3300, unless its output is disabled. The
    // data is null, so a detail stored by SetFormError is reported with it.
    response->SetError(3300, Json::Value());
  }
}

LoadedModule::~LoadedModule() {
  if (handle) dlclose(handle);
}

LoadedModule::LoadedModule(LoadedModule&& o) noexcept
    : handle(o.handle), rows(o.rows), count(o.count), facts(o.facts) {
  // Only handle marks ownership, so clearing it is enough to keep the moved-from object from
  // closing the library. Its rows and facts still point at the table now owned by the new object.
  o.handle = nullptr;
}

LoadedModule& LoadedModule::operator=(LoadedModule&& o) noexcept {
  if (this != &o) {
    if (handle) dlclose(handle);
    handle = o.handle;
    rows = o.rows;
    count = o.count;
    facts = o.facts;
    o.handle = nullptr;
  }
  return *this;
}

// All three parts must match exactly, including case; the first matching row wins. The returned
// row must not be used after this module is destroyed.
const APITableRow* LoadedModule::Find(const std::string& api, int version,
                                      const std::string& method) const {
  for (int i = 0; i < count; ++i) {
    if (rows[i].version == version && api == rows[i].api && method == rows[i].method) {
      return &rows[i];
    }
  }
  return nullptr;
}

bool LoadedModule::HasAPI(const std::string& api) const {
  for (int i = 0; i < count; ++i) {
    if (api == rows[i].api) return true;
  }
  return false;
}

bool LoadedModule::HasVersion(const std::string& api, int version) const {
  for (int i = 0; i < count; ++i) {
    if (rows[i].version == version && api == rows[i].api) return true;
  }
  return false;
}

bool LoadedModule::IsUploadParam(const std::string& name) const {
  if (!facts || !facts->uploadParams) return false;
  for (const char* const* p = facts->uploadParams; *p; ++p) {
    if (name == *p) return true;
  }
  return false;
}

// Matches only the method that starts a task, not other methods of the same API. The task table
// ends at a row whose api is null.
const APITaskRow* LoadedModule::FindTask(const std::string& api, const std::string& method) const {
  if (!facts || !facts->tasks) return nullptr;
  for (const APITaskRow* t = facts->tasks; t->api; ++t) {
    if (api == t->api && method == t->start) return t;
  }
  return nullptr;
}

std::unique_ptr<LoadedModule> LoadModule(const std::string& path, std::string* error) {
  // RTLD_NOW makes unresolved functions fail here rather than in the middle of a call; RTLD_LOCAL
  // keeps one module's symbols from resolving those of modules loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = dlerror();
    return nullptr;
  }
  auto get = reinterpret_cast<GetAPITableFn>(dlsym(handle, "GetAPITable"));
  if (!get) {
    if (error) *error = path + ": no GetAPITable";
    dlclose(handle);
    return nullptr;
  }
  auto* rows = static_cast<const APITableRow*>(get());
  if (!rows) {
    if (error) *error = path + ": GetAPITable gave no table";
    dlclose(handle);
    return nullptr;
  }
  auto module = std::make_unique<LoadedModule>();
  module->handle = handle;
  module->rows = rows;
  // The table ends with the row whose API name is null.
  while (rows[module->count].api != nullptr) ++module->count;
  // The facts are optional: without this function the module still loads, and IsUploadParam and
  // FindTask find nothing.
  if (auto getFacts = reinterpret_cast<GetAPIModuleFactsFn>(dlsym(handle, "GetAPIModuleFacts"))) {
    module->facts = getFacts();
  }
  return module;
}

}  // namespace TANE
