// A module for the host's tests of the worker parent: "TANE.Test.Leak" answers after
// leaving behind memory (touched, so that it is resident) and an open descriptor, as a
// faulty method would. The memory stays reachable, so a leak checker does not fail the
// worker for it.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tane_webapi/api_request.h"
#include "tane_webapi/module_table.h"

namespace {

// Never destroyed, so the blocks stay reachable through the end of the process.
std::vector<void*>* const gKept = new std::vector<void*>;

void Leak(TANE::APIRequest* req, TANE::APIResponse* res) {
  const size_t bytes = static_cast<size_t>(req->GetParam("kib", 1024).asInt()) * 1024;
  void* block = std::malloc(bytes);
  if (block) std::memset(block, 0x5a, bytes);
  gKept->push_back(block);
  Json::Value data;
  data["fd"] = open("/dev/null", O_RDONLY);
  res->SetSuccess(data);
}

const TANE::APITableRow kTable[] = {
    {"TANE.Test.Leak", 1, "leak", Leak},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void* GetAPITable() {
  return const_cast<TANE::APITableRow*>(kTable);
}
