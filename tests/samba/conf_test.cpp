// The configuration read back by Samba's own parser (testparm): folder names and
// descriptions with line breaks, "]", "=", "%" or ";" add nothing to it, and each folder
// that is offered has the path and description of its record.
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "samba/samba_fixture.h"
#include "tane/file_service/file_service.h"
#include "tane/share/record.h"

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// testparm's dump: "[name]" lines and tab-indented "key = value" lines.
Sections Parse(const std::string& text) {
  // Remembers the last header and files each key line under it. Text before the first header, or
  // without a leading tab, is dropped, which matters because RunProgram mixes standard error into
  // the output.
  Sections out;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      // Cuts just the outer brackets: "[a]b]" gives "a]b".
      section = line.substr(1, line.size() - 2);
      // Creates the section even if no key follows, so that it still counts among the names.
      out[section];
    } else if (!section.empty() && !line.empty() && line[0] == '\t') {
      // Splits at the first " = ", so a value may hold more of them: "\tcomment = desc path =
      // /etc" has eq 8, key "comment" and value "desc path = /etc".
      const size_t eq = line.find(" = ");
      if (eq != std::string::npos) out[section][line.substr(1, eq - 1)] = line.substr(eq + 3);
    }
  }
  return out;
}

// Stores records directly, so the odd names and descriptions reach the configuration without
// passing the module's create call.
class SambaConfTest : public tane_test::SambaTest {
 protected:
  void Insert(const std::string& name, const std::string& desc) {
    TANESHARE s;
    s.szName = name;
    s.szPath = SharePath(name);
    s.szVolPath = vol_;
    s.szComment = desc;
    s.szRWList = "eve,+crew,&crew";  // Unix and NIS group forms never reach Samba
    mkdir(s.szPath.c_str(), 0755);
    ASSERT_EQ(0, TANEShareInsert(&s)) << name;
  }
};

TEST_F(SambaConfTest, NamesAndDescriptionsCannotChangeTheConfiguration) {
  AddUser("eve", "Eve-pass1");
  Insert("a]b", "closing bracket");
  Insert("p%U", "a substitution in the name");
  Insert("global", "the global section's name");
  Insert("x=y", "equals; and a semicolon");
  // With its line breaks kept, this would add a path, a section and guest access. Turned into
  // spaces, it stays one value.
  Insert("s;t", "desc\npath = /etc\n[evil]\nguest ok = yes");
  // "%" comes back as "_", and the backslash at the end, which would join the next line to this
  // one, is gone.
  Insert("q", "100% sure %U \\");
  ASSERT_EQ(0, TANEFileServiceApply());
  tane_test::ProgramRun r =
      tane_test::RunProgram({"/usr/bin/testparm", "-s", TANEFileServiceMainConfPath()});
  ASSERT_EQ(0, r.rc) << r.out;
  Sections got = Parse(r.out);
  std::set<std::string> names;
  for (const auto& s : got) names.insert(s.first);
  // Six records go in and three folders come out: "a]b", "p%U" and "global" are not offered. The
  // "global" seen here is Samba's own section.
  EXPECT_EQ((std::set<std::string>{"global", "q", "s;t", "x=y"}), names) << r.out;
  const std::map<std::string, std::string> comments = {
      {"x=y", "equals; and a semicolon"},
      {"s;t", "desc path = /etc [evil] guest ok = yes"},
      {"q", "100_ sure _U"}};
  const std::set<std::string> keys = {
      "path",         "comment",     "read only",  "hide unreadable",
      "inherit acls", "valid users", "write list", "browseable"};
  for (const auto& c : comments) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(SharePath(c.first), got[c.first]["path"]);
    EXPECT_EQ(c.second, got[c.first]["comment"]);
    EXPECT_EQ("eve", got[c.first]["write list"]);
    // A key outside the list, such as "guest ok", fails the test.
    for (const auto& kv : got[c.first]) EXPECT_EQ(1u, keys.count(kv.first)) << kv.first;
  }
  // Keys of the folder named "global" must not end up in Samba's own section.
  EXPECT_EQ(0u, got["global"].count("guest ok"));
  EXPECT_EQ(0u, got["global"].count("path"));
}

}  // namespace
