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
  static const struct {
    const char* label;
    bool ioFault;  // TANEShareGet fails with an I/O error instead of "no such share"
    bool info;     // the "failed to get share[...] info" variant
    int code;      // the error code afterwards (starts at 3300)
    const char* text;
  } kCases[] = {
      {"missing", false, false, 402, "Error: Share[ghost] is not exists."},
      {"missing, info variant", false, true, 402, "Error: Share[ghost] is not exists."},
      {"io error", true, false, 3300, "Error: share[ghost] get failed.[0x0E00 "},
      {"io error, info variant", true, true, 3300, "failed to get share[ghost] info"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    env.ClearLogs();
    if (c.ioFault) TANETestFailNext("TANEShareGet", TANE_ERR_IO);
    tane::ShareOwner share;
    int code = 3300;
    int line = 0;
    bool ok = false;
    if (c.info) {
      line = __LINE__;
      ok = tane::module::ShareGetLogged(TANE_LOG_TAG, line, "ghost", share.addr(), &code,
                                        tane::module::ShareReadLog::kInfo);
    } else {
      line = __LINE__;
      ok = tane::module::ShareGetLogged(TANE_LOG_TAG, line, "ghost", share.addr(), &code,
                                        tane::module::ShareReadLog::kPlatform);
    }
    TANETestReset();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(share);
    EXPECT_EQ(c.code, code);
    ASSERT_EQ(1u, env.Logs().size());
    const std::string& logged = env.Logs()[0];
    EXPECT_EQ(0u, logged.find("frametest:" + std::to_string(line) + " ")) << logged;
    EXPECT_NE(std::string::npos, logged.find(c.text)) << logged;
  }
}

}  // namespace
