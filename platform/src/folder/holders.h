// The processes that hold a share's folder: an open file or folder, a working or root
// directory, or a mapping at or below it. A move or transform waits for them before its
// switch (what they write would be lost with the source), and the feasibility check of a
// move names them beforehand.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tane/share/record.h"

namespace tane {
namespace sharemove {

struct Holder {
  pid_t pid = 0;
  std::string program;  // the process's command name
};

// The processes other than this one that hold something at or below one of roots (canonical
// paths), by pid. Processes whose entries cannot be read are left out.
std::vector<Holder> FindHolders(const std::vector<std::string>& roots);
// "<program> (pid N)" of each.
std::vector<std::string> DescribeHolders(const std::vector<Holder>& holders);
// The folders of share whose holders count: its path and, encrypted, its cipher folder.
std::vector<std::string> HolderRoots(const TANESHARE& share);
// How long a move waits for the holders to go: the setting "share_move_holder_wait_ms"
// (default 30 s).
long HolderWaitMs();

}  // namespace sharemove
}  // namespace tane
