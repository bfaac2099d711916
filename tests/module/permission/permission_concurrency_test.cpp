// Concurrent permission writers lose nothing: 50 processes, each granting rights to four
// accounts of its own on one folder, half through `set` (entries named in the request) and
// half through `set_by_user_group` (the account named, the folder in the entry), all at
// once. Every change that was answered with success is in the folder's lists afterwards.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "permission_fixture.h"

namespace {

using tane_test::PermissionTest;

const int kWriters = 50;
const int kGrantsPerWriter = 4;

std::string Account(int writer, int grant) {
  return "w" + std::to_string(writer) + "g" + std::to_string(grant);
}

Json::Value Flags(Json::Value e, bool writable) {
  e["is_writable"] = writable;
  e["is_readonly"] = !writable;
  e["is_deny"] = false;
  return e;
}

class PermissionConcurrencyTest : public PermissionTest {};

TEST_F(PermissionConcurrencyTest, FiftyMixedWritersLoseNoChange) {
  AddShare("docs", "", "", "");
  for (int w = 0; w < kWriters; ++w) {
    for (int g = 0; g < kGrantsPerWriter; ++g) AddUser(Account(w, g));
  }
  int start[2];
  ASSERT_EQ(0, pipe(start));
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) < 0) _exit(2);  // all start together (end of file)
      int failed = 0;
      for (int g = 0; g < kGrantsPerWriter; ++g) {
        const bool writable = (w + g) % 2 == 0;
        Json::Value p(Json::objectValue);
        p["user_group_type"] = "local_user";
        Json::Value e(Json::objectValue);
        Json::Value a;
        if (w % 2 == 0) {
          p["name"] = "docs";
          e["name"] = Account(w, g);
          p["permissions"] = Flags(e, writable);
          a = Call("set", p);
        } else {
          p["name"] = Account(w, g);
          e["name"] = "docs";
          p["permissions"].append(Flags(e, writable));
          a = Call("set_by_user_group", p);
        }
        if (!a["success"].asBool()) failed |= 1 << g;  // this grant was refused
      }
      _exit(failed);
    }
    writers.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  int answered = 0;
  std::vector<int> refused(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    ASSERT_EQ(writers[w], waitpid(writers[w], &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    refused[w] = WEXITSTATUS(status);
  }
  Lists lists = Read("docs");
  int lost = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int g = 0; g < kGrantsPerWriter; ++g) {
      if (refused[w] & (1 << g)) continue;
      ++answered;
      const std::set<std::string>& want = (w + g) % 2 == 0 ? lists.rw : lists.ro;
      if (!want.count(Account(w, g))) ++lost;
    }
  }
  printf("permission writers: %d processes, %d requests, %d answered success, %d lost\n", kWriters,
         kWriters * kGrantsPerWriter, answered, lost);
  EXPECT_EQ(kWriters * kGrantsPerWriter, answered);
  EXPECT_EQ(0, lost);
}

}  // namespace
