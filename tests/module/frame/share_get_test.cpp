// The module's share-record read (frame/share_get.h): a missing share gives 402 and the
// "is not exists." line, any other failure the caller's line with the code kept; every line
// carries the folder's tag and the calling source line.
#define TANE_LOG_TAG "frametest"

#include <gtest/gtest.h>

#include <string>

#include "frame/share_get.h"
#include "support/module_fixture.h"
#include "tane/base/error.h"
#include "tane/share/record.h"
#include "tane/base/testing.h"

namespace {

TEST(ShareGetLogged, FailuresLogTheirLineAndSetTheCode) {
  tane_test::ModuleEnv env;
  using tane::module::ShareReadLog;
  static const struct {
    const char* label;
    bool ioFault;  // TANEShareGet fails with an I/O error instead of "no such share"
    ShareReadLog log;
    int code;  // the error code afterwards (starts at 3300)
    const char* text;
    bool detail;  // the line carries the platform error detail "[0x...]"
  } kCases[] = {
      {"missing", false, ShareReadLog::kPlatform, 402, "Error: Share[ghost] is not exists.", false},
      {"missing, info variant", false, ShareReadLog::kInfo, 402,
       "Error: Share[ghost] is not exists.", false},
      {"missing, bare variant", false, ShareReadLog::kBare, 402,
       "Error: Share[ghost] is not exists.", false},
      {"io error", true, ShareReadLog::kPlatform, 3300, "Error: share[ghost] get failed.[0x0E00 ",
       true},
      {"io error, info variant", true, ShareReadLog::kInfo, 3300, "failed to get share[ghost] info",
       false},
      {"io error, bare variant", true, ShareReadLog::kBare, 3300, "Error: share[ghost] get failed.",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    env.ClearLogs();
    if (c.ioFault) TANETestFailNext("TANEShareGet", TANE_ERR_IO);
    tane::ShareOwner share;
    int code = 3300;
    const int line = __LINE__;
    const bool ok =
        tane::module::ShareGetLogged(TANE_LOG_TAG, line, "ghost", share.addr(), &code, c.log);
    TANETestReset();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(share);
    EXPECT_EQ(c.code, code);
    ASSERT_EQ(1u, env.Logs().size());
    const std::string& logged = env.Logs()[0];
    EXPECT_EQ(0u, logged.find("frametest:" + std::to_string(line) + " ")) << logged;
    EXPECT_NE(std::string::npos, logged.find(c.text)) << logged;
    EXPECT_EQ(c.detail, logged.find("[0x") != std::string::npos) << logged;
  }
}

}  // namespace
