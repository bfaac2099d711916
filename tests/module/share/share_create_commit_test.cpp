// A create writes its record, its event and the service-reload mark in one commit before it
// answers: a process killed right after the answer leaves the folder and all three there;
// a commit that fails leaves neither record nor folder.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "share_create_fixture.h"
#include "tane/system/eventlog.h"
#include "tane/base/root.h"
#include "tane/service/service.h"
#include "tane/base/store.h"

namespace {

using tane_test::ShareModuleTest;

class ShareCreateCommitTest : public ShareModuleTest {
 protected:
  // Runs a create of name in a child process and kills it (SIGKILL) as soon as its answer
  // is read; the answer's success.
  bool CreateAndKill(const std::string& name, const std::string& vol) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(fds[0]);
      const char ok = Create(name, vol)["success"].asBool() ? 'y' : 'n';
      if (write(fds[1], &ok, 1) != 1) _exit(2);
      for (;;) pause();  // killed here, before anything could run after the answer
    }
    close(fds[1]);
    char answer = 0;
    const bool read1 = read(fds[0], &answer, 1) == 1;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    return read1 && answer == 'y';
  }

  int EventsNaming(const std::string& name) {
    std::vector<TANELOGEVENT> events;
    EXPECT_GE(TANELogList(1000, &events), 0);
    int n = 0;
    for (const auto& e : events) n += e.args[0] == name && e.event == TANE_EVENT_SHARE_RECYCLE_OFF;
    return n;
  }
};

TEST_F(ShareCreateCommitTest, KilledRightAfterTheAnswerKeepsFolderRecordEventAndMark) {
  const std::string vol = AddVolume();
  for (int i = 0; i < 10; ++i) {
    const std::string name = "killed" + std::to_string(i);
    SCOPED_TRACE(name);
    const long reloads = TANEServiceTypeReloadCount(TANE_SERVICE_TYPE_FILE_SHARING);
    ASSERT_TRUE(CreateAndKill(name, vol));
    EXPECT_TRUE(HasShare(name));
    EXPECT_TRUE(Exists(vol + "/" + name));
    EXPECT_EQ(1, EventsNaming(name));
    EXPECT_EQ(reloads + 1, TANEServiceTypeReloadCount(TANE_SERVICE_TYPE_FILE_SHARING));
  }
}

// Inside a WriteScope nothing is seen by another process before the commit; a scope that
// ends without Commit() commits too.
TEST_F(ShareCreateCommitTest, WriteScopeCommitsOnceAtTheEnd) {
  const std::string vol = AddVolume();
  // Through a connection of its own (read-only, as another process reads the store).
  auto seenElsewhere = [](const char* name) {
    sqlite3* db = nullptr;
    const std::string file = tane::RootPath("/var/lib/tane/tane.db");
    bool seen = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(db, "SELECT 1 FROM shares WHERE name = ?1", -1, &q, nullptr);
      sqlite3_bind_text(q, 1, name, -1, SQLITE_TRANSIENT);
      seen = sqlite3_step(q) == SQLITE_ROW;
      sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return seen;
  };
  {
    tane::store::WriteScope scope;
    AddRecord("one", vol);
    AddRecord("two", vol);
    EXPECT_TRUE(HasShare("one"));  // this connection sees its own writes
    EXPECT_FALSE(seenElsewhere("one"));
    ASSERT_TRUE(scope.Commit());
    EXPECT_TRUE(seenElsewhere("two"));
  }
  {
    tane::store::WriteScope scope;
    AddRecord("three", vol);
  }
  EXPECT_TRUE(seenElsewhere("three"));
}

}  // namespace
