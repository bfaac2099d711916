// The server's usage as `tane-webapi --help` prints it is the one README.md shows, line for
// line: a flag added to the one and not the other fails here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Trimmed(const std::string& line) {
  const size_t end = line.find_last_not_of(" \t\r");
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

// The lines of text from the one starting "usage: tane-webapi" up to (without) the first
// for which stop is true; none when there is no usage line.
template <class Stop>
std::vector<std::string> UsageLines(const std::string& text, Stop stop) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool inUsage = false;
  for (std::string line; std::getline(in, line);) {
    if (!inUsage) {
      inUsage = line.rfind("usage: tane-webapi", 0) == 0;
      if (!inUsage) continue;
    } else if (stop(line)) {
      break;
    }
    lines.push_back(Trimmed(line));
  }
  return lines;
}

TEST(ServerUsage, HelpPrintsTheUsageTheReadmeShows) {
  std::FILE* p = popen(TANE_SERVER_PATH " --help", "r");
  ASSERT_NE(p, nullptr);
  std::string help;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;) help.append(buf, n);
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream readmeFile(TANE_SOURCE_DIR "/README.md");
  ASSERT_TRUE(readmeFile);
  std::stringstream readme;
  readme << readmeFile.rdbuf();

  // In --help the usage ends where the options' explanations begin; in the README, with
  // its code block.
  const std::vector<std::string> printed =
      UsageLines(help, [](const std::string& l) { return l.rfind("  --", 0) == 0; });
  const std::vector<std::string> shown =
      UsageLines(readme.str(), [](const std::string& l) { return l.rfind("```", 0) == 0; });
  ASSERT_GE(printed.size(), 2u) << help;
  EXPECT_EQ(shown, printed) << "README.md shows another usage than --help prints:\n" << help;
}

}  // namespace
