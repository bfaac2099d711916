// The pieces of APIPolling shared by starting, querying and stopping a task: the id <->
// task name mapping under the task owner, whether a task's process still runs, and task
// properties written in one update each.
#include "polling_task.h"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tane {
namespace host {

const char kPollingOwner[] = "@administrators";

std::string TaskNameOf(const std::string& taskId) {
  const std::string prefix = std::string(kPollingOwner) + "/";
  if (taskId.compare(0, prefix.size(), prefix) != 0) return "";
  std::string name = taskId.substr(prefix.size());
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return "";
  }
  return name;
}

std::string TaskIdOf(const std::string& name) { return std::string(kPollingOwner) + "/" + name; }

std::shared_ptr<VUK::Task> FindTask(const std::string& taskId) {
  std::string name = TaskNameOf(taskId);
  if (name.empty()) return nullptr;
  return VUK::TaskMgr(kPollingOwner).getTask(name);
}

bool SetTaskProperty(VUK::Task& task, const std::string& key, const Json::Value& value) {
  if (!task.beginUpdate()) return false;
  task.setProperty(key, value);
  return task.endUpdate();
}

bool MarkTaskFinished(VUK::Task& task) {
  bool ok = SetTaskProperty(task, "finish", true);
  return task.finish() && ok;
}

namespace {

// State and process group of /proc/<pid>/stat; false when the process is gone.
bool ReadStat(int pid, char* state, int* pgid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name is in parentheses and may hold spaces: read after the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  int ppid = 0;
  rest >> *state >> ppid >> *pgid;
  return !rest.fail();
}

}  // namespace

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  char state = 0;
  int pgid = 0;
  if (!ReadStat(pid, &state, &pgid)) return false;
  return state != 'Z' && state != 'X';
}

bool GroupRunning(int pgid) {
  if (pgid <= 0) return false;
  if (kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  // Members may be zombies whose parent does not reap them: look for a live one.
  DIR* dir = opendir("/proc");
  if (!dir) return true;
  bool running = false;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    char state = 0;
    int group = 0;
    if (ReadStat(static_cast<int>(pid), &state, &group) && group == pgid && state != 'Z' &&
        state != 'X') {
      running = true;
      break;
    }
  }
  closedir(dir);
  return running;
}

}  // namespace host
}  // namespace tane
