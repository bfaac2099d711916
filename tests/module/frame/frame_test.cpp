// The module frame: the method table (in process and through dlopen), the entry functions'
// handling of exceptions, the encryption lock file, stubs of methods not built yet, and the
// log helper.
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "api/api_table.h"
#include "api/entries.h"
#include "crypto/crypto_handler.h"
#include "share/share_handler.h"
#include "snapshot/snapshot_handler.h"
#include "support/module_fixture.h"
#include "tane/base/error.h"
#include "tane/base/root.h"
#include "tane/share/record.h"
#include "tane/base/testing.h"
#include "tane_webapi/api_request.h"

namespace {

using tane_test::ModuleEnv;

int CountRows(const TANE::APITableRow* rows) {
  int n = 0;
  while (rows[n].api != nullptr) ++n;
  return n;
}

void ExpectAllZero(const TANE::APITableRow& row) {
  EXPECT_EQ(nullptr, row.api);
  EXPECT_EQ(0, row.version);
  EXPECT_EQ(nullptr, row.method);
  EXPECT_EQ(nullptr, row.entry);
}

TEST(MethodTable, FiftySixRowsThenTheZeroRowWithOneEntryPerTriple) {
  const auto* rows = static_cast<const TANE::APITableRow*>(GetAPITable());
  ASSERT_EQ(gTable, rows);
  ASSERT_EQ(56, CountRows(rows));
  ExpectAllZero(rows[56]);

  std::set<std::tuple<std::string, int, std::string>> seen;
  std::set<TANE::APIEntry> entries;
  for (int i = 0; i < 56; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(nullptr, rows[i].method);
    ASSERT_NE(nullptr, rows[i].entry);
    EXPECT_TRUE(seen.emplace(rows[i].api, rows[i].version, rows[i].method).second)
        << "a host could not tell two rows apart: " << rows[i].api << " " << rows[i].method;
    entries.insert(rows[i].entry);
    // Only two methods have a second version.
    if (rows[i].version != 1) {
      EXPECT_EQ(2, rows[i].version);
      std::string m = std::string(rows[i].api) + " " + rows[i].method;
      EXPECT_TRUE(m == "TANE.Core.Share.Snapshot list" ||
                  m == "TANE.Core.Share.KeyManager.Store init")
          << m;
    }
  }
  EXPECT_EQ(55u, entries.size());  // snapshot list serves two rows
}

TEST(MethodTable, SecondVersionsOfSnapshotListAndKeyStoreInit) {
  const auto* list1 = ModuleEnv::FindRow("TANE.Core.Share.Snapshot", 1, "list");
  const auto* list2 = ModuleEnv::FindRow("TANE.Core.Share.Snapshot", 2, "list");
  ASSERT_TRUE(list1 && list2);
  EXPECT_EQ(list1->entry, list2->entry);
  EXPECT_EQ(&SnapshotList, list2->entry);

  const auto* init1 = ModuleEnv::FindRow("TANE.Core.Share.KeyManager.Store", 1, "init");
  const auto* init2 = ModuleEnv::FindRow("TANE.Core.Share.KeyManager.Store", 2, "init");
  ASSERT_TRUE(init1 && init2);
  EXPECT_EQ(&KeyManagerInit, init1->entry);
  EXPECT_EQ(&KeyManagerInitByPath, init2->entry);
}

// What the host sees: the built module, loaded with dlopen. Every entry is exported under
// its own (C++) name with the (APIRequest*, APIResponse*) signature.
TEST(MethodTable, LoadedModuleExportsTheTableAndNamedEntries) {
  std::string error;
  std::unique_ptr<TANE::LoadedModule> module(TANE::LoadModule(TANE_MODULE_PATH, &error));
  ASSERT_NE(nullptr, module) << error;
  EXPECT_EQ(56, module->count);
  ExpectAllZero(module->rows[56]);
  ASSERT_NE(nullptr, dlsym(module->handle, "GetAPITable")) << "GetAPITable needs C linkage";

  for (int i = 0; i < module->count; ++i) {
    SCOPED_TRACE(std::string(module->rows[i].api) + " " + module->rows[i].method);
    EXPECT_STREQ(gTable[i].api, module->rows[i].api);
    EXPECT_STREQ(gTable[i].method, module->rows[i].method);
    EXPECT_EQ(gTable[i].version, module->rows[i].version);
    Dl_info info{};
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(module->rows[i].entry), &info));
    ASSERT_NE(nullptr, info.dli_sname) << "entry is not an exported symbol";
    int status = 0;
    char* name = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    ASSERT_EQ(0, status) << info.dli_sname;
    std::string text(name);
    std::free(name);
    EXPECT_NE(std::string::npos, text.find("(TANE::APIRequest*, TANE::APIResponse*)")) << text;
    // The exported name leads back to the same function.
    EXPECT_EQ(reinterpret_cast<void*>(module->rows[i].entry),
              dlsym(module->handle, info.dli_sname));
  }
}

// Whether an exclusive flock on path can be taken now through a descriptor of our own (flock
// belongs to the open file, so a second descriptor competes like another process).
bool LockIsFree(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

struct ThrowProbe {
  int destroyed = 0;
  bool heldInMethod = false;
  int destroyedAtCatch = -1;
  bool freeAtCatch = false;
};
ThrowProbe gProbe;

// A ShareHandler whose method takes the handler lock and throws.
class ThrowingShareHandler : public ShareHandler {
 public:
  using ShareHandler::ShareHandler;
  ~ThrowingShareHandler() override { ++gProbe.destroyed; }
  void LockAndThrow() {
    if (!ExLock()) return;
    gProbe.heldInMethod = !LockIsFree(tane::RootPath("/tmp/sharelock"));
    throw std::runtime_error("boom");
  }
};

// Shaped like the module's entry functions.
void ThrowingEntry(TANE::APIRequest* request, TANE::APIResponse* response) {
  ThrowingShareHandler handler(request, response);
  handler.LockAndThrow();
}

// Sees the exception where the host would, after the entry's frame is gone.
void ObservedThrowingEntry(TANE::APIRequest* request, TANE::APIResponse* response) {
  try {
    ThrowingEntry(request, response);
  } catch (...) {
    gProbe.destroyedAtCatch = gProbe.destroyed;
    gProbe.freeAtCatch = LockIsFree(tane::RootPath("/tmp/sharelock"));
    throw;
  }
}

TEST(EntryFunction, ExceptionDestroysTheHandlerAndFreesItsLockBeforeTheHost) {
  ModuleEnv env;
  gProbe = ThrowProbe();
  Json::Value answer =
      env.CallEntry(ObservedThrowingEntry, "TANE.Core.Share", 1, "create", Json::Value());
  EXPECT_TRUE(gProbe.heldInMethod) << "the method did not hold the lock";
  EXPECT_EQ(1, gProbe.destroyedAtCatch);
  EXPECT_TRUE(gProbe.freeAtCatch);
  EXPECT_EQ(1, gProbe.destroyed);
  EXPECT_TRUE(LockIsFree(env.root().Path("/tmp/sharelock")));
  EXPECT_FALSE(answer["success"].asBool());
  EXPECT_EQ(3300, answer["error"]["code"].asInt());
}

// A handler's ExLock as a method uses it: 3328 when refused.
template <typename Handler>
class LockProbe : public Handler {
 public:
  using Handler::Handler;
  void Run(TANE::APIResponse* response) {
    if (this->ExLock()) {
      response->SetSuccess(Json::Value());
    } else {
      response->SetError(3328, Json::Value());
    }
  }
};

template <typename Handler>
void LockEntry(TANE::APIRequest* request, TANE::APIResponse* response) {
  LockProbe<Handler> handler(request, response);
  handler.Run(response);
}

TEST(HandlerLock, EncryptionLockFileRefusesShareAndCryptoWriters) {
  static const struct {
    const char* name;
    TANE::APIEntry entry;
    bool encLock;
    bool granted;
  } kCases[] = {
      {"share, no encryption lock", LockEntry<ShareHandler>, false, true},
      {"share, encryption lock", LockEntry<ShareHandler>, true, false},
      {"crypto, no encryption lock", LockEntry<ShareCryptoHandler>, false, true},
      {"crypto, encryption lock", LockEntry<ShareCryptoHandler>, true, false},
      // Other handlers keep the base ExLock: the file does not concern them.
      {"snapshot, encryption lock", LockEntry<ShareSnapshotHandler>, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ModuleEnv env;
    const std::string encLock = env.root().Path("/tmp/enc.share.lock");
    if (c.encLock) std::ofstream(encLock).put('\n');
    // The share lock itself is free: a refusal comes from the file alone, without waiting.
    ASSERT_TRUE(LockIsFree(env.root().Path("/tmp/sharelock")));
    Json::Value answer = env.CallEntry(c.entry, "TANE.Core.Share", 1, "create", Json::Value());
    EXPECT_EQ(c.granted, answer["success"].asBool()) << answer.toStyledString();
    if (!c.granted) {
      EXPECT_EQ(3328, answer["error"]["code"].asInt());
      EXPECT_EQ("common", answer["error"]["errors"]["section"].asString());
      EXPECT_EQ("error_apply_occupied", answer["error"]["errors"]["key"].asString());
    }
    // The module only tests the file; it never removes it.
    EXPECT_EQ(c.encLock, access(encLock.c_str(), F_OK) == 0);
  }
}

// The tag and line of the folder that logs, and the platform detail of the failing call.
TEST(LogHelper, FolderTagLineAndPlatformDetail) {
  ModuleEnv env;
  // A real folder's line: the migration handler's constructor when its ACL cannot be had.
  TANETestFailNext("TANEACLAlloc", TANE_ERR_OOM);
  env.Call("TANE.Core.Share.Migration.Task", 1, "list", Json::Value());
  ASSERT_FALSE(env.Logs().empty());
  EXPECT_TRUE(
      std::regex_match(env.Logs()[0], std::regex("migration:[1-9][0-9]* TANEACLAlloc fail")))
      << env.Logs()[0];
  EXPECT_EQ(LOG_ERR, env.LogPriorities()[0]);
  TANETestReset();
  env.ClearLogs();

  // The platform detail is read at the moment of the call, from a real failure.
#undef TANE_LOG_TAG
#define TANE_LOG_TAG "share"
  tane::ShareOwner share;
  ASSERT_LT(TANEShareGet("no-such-share", share.addr()), 0);
  ASSERT_EQ(TANE_ERR_SHARE_NOT_FOUND, KLIBCErrGet());
  const std::string file = KLIBCErrorGetFile();
  const int platLine = KLIBCErrorGetLine();
  const int line = __LINE__ + 1;
  MLOG_PLAT("%s:%d Error: share[%s] get failed.[0x%04X %s:%d]", "no-such-share");
  ASSERT_EQ(1u, env.Logs().size());
  EXPECT_EQ("share:" + std::to_string(line) + " Error: share[no-such-share] get failed.[0x1400 " +
                file + ":" + std::to_string(platLine) + "]",
            env.Logs()[0]);
  EXPECT_EQ(LOG_ERR, env.LogPriorities()[0]);
}

// Client text in a line is escaped; the line break a format ends with stays the line's end.
TEST(LogHelper, ClientTextIsEscapedAndTheFormatsLineBreakIsKept) {
  ModuleEnv env;
#undef TANE_LOG_TAG
#define TANE_LOG_TAG "crypto"
  const int line = __LINE__ + 1;
  MLOG_ERR("%s:%d Error: share [%s] is not encryption share.\n", "a\nb\\x0a\xe2\x80\xae");
  ASSERT_EQ(1u, env.Logs().size());
  EXPECT_EQ("crypto:" + std::to_string(line) +
                " Error: share [a\\x0ab\\x5cx0a\\u202e] is not encryption share.\n",
            env.Logs()[0]);
  env.ClearLogs();
  MLOG_ERR("%s:%d name %s", "ends in a break\n");  // the client's break is no line end
  ASSERT_EQ(1u, env.Logs().size());
  EXPECT_NE(std::string::npos, env.Logs()[0].find("break\\x0a")) << env.Logs()[0];
  EXPECT_EQ(std::string::npos, env.Logs()[0].find('\n'));
}

}  // namespace
