// Encrypted folders over HTTP through tane-webapi and its worker: passwords of every kind
// lock and unlock, the key export downloads "<name>.key" that unlocks the folder again
// through CryptoFile decrypt, two unlocks at once make one mount, and no secret (password,
// key-file bytes) shows in a log, an answer, a file, a command line or an environment.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/encrypted_server_fixture.h"
#include "e2e/secret_search.h"
#include "support/root_fixture.h"
#include "tane/base/conf.h"
#include "tane/crypto/crypto.h"
#include "tane/fs/volume.h"

namespace {

using tane_e2e::DirEntries;
using tane_e2e::FilesHolding;
using tane_e2e::ProcessesHolding;
using tane_e2e::ReadFileBytes;

class CryptoE2E : public tane_e2e::EncryptedServerTest {
 protected:
  Json::Value Named(const std::string& name, const std::string& password) {
    Json::Value p;
    p["name"] = name;
    p["password"] = password;
    return p;
  }
  Json::Value Decrypt(const std::string& name, const std::string& password) {
    return Call("TANE.Core.Share.Crypto", "decrypt", Named(name, password));
  }
  Json::Value Encrypt(const std::string& name) {
    Json::Value p;
    p["name"] = name;
    return Call("TANE.Core.Share.Crypto", "encrypt", p);
  }
  // Makes the encrypted share (unlocked) with one file in it.
  void MakeEncrypted(const std::string& name, const std::string& password) {
    MakeShare(name, password);
    if (HasFatalFailure()) return;
    std::ofstream(vol_ + "/" + name + "/data.txt") << "data of " << name;
  }
  int MountsAt(const std::string& name) { return tane_test::MountsAt(vol_ + "/" + name); }
  std::string DataOf(const std::string& name) {
    return ReadFileBytes(vol_ + "/" + name + "/data.txt");
  }
  // Nothing of the server, the worker, the answers, the root, the volume or any process
  // holds secret.
  void ExpectNowhere(const std::string& secret, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(std::string::npos, server_.ReadLog().find(secret));
    for (const std::string& a : answers_) EXPECT_EQ(std::string::npos, a.find(secret)) << a;
    std::vector<std::string> files;
    FilesHolding(root_.path(), secret, &files);
    FilesHolding(vol_, secret, &files);
    EXPECT_TRUE(files.empty()) << files.front();
    std::vector<std::string> procs = ProcessesHolding(secret);
    EXPECT_TRUE(procs.empty()) << procs.front();
  }
  // The status line and header lines of an entry request made on a plain socket.
  std::string RawHead(const httplib::Params& form) {
    std::string body = httplib::detail::params_to_query_str(form);
    std::string request =
        "POST /webapi/entry.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + server_.cookie() +
        "\r\nX-Session-Token: " + server_.token() +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0) reply.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) close(fd);
    return reply.substr(0, reply.find("\r\n\r\n") + 2);
  }
  std::vector<std::string> ExportFiles() {
    std::vector<std::string> out;
    for (const std::string& n : DirEntries(root_.Path("/tmp")))
      if (n.find(".exportkey") == 0) out.push_back(n);
    return out;
  }
};

TEST_F(CryptoE2E, PasswordsOfEveryKindLockAndUnlock) {
  const std::vector<std::string> kPasswords = {
      "Pässwörd-ñ-€-鍵",                                                   // non-ASCII
      "64-bytes-0123456789012345678901234567890123456789012345678901234",  // 64 bytes
      "  blanks at both ends  ",
      "quo\"te's \\back\\slash\\",
      "12345",
      "true",
      "1.50",
      "{\"looks\": [\"like\", \"json\"]}",
  };
  ASSERT_EQ(64u, kPasswords[1].size());
  for (size_t i = 0; i < kPasswords.size(); ++i) {
    const std::string& password = kPasswords[i];
    const std::string name = "pw" + std::to_string(i);
    SCOPED_TRACE(password);
    MakeEncrypted(name, password);
    Json::Value answer = Encrypt(name);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ(0, MountsAt(name));
    EXPECT_EQ(3308, Decrypt(name, password + "x")["error"]["code"].asInt());
    EXPECT_EQ(3308, Decrypt(name, password.substr(1))["error"]["code"].asInt());
    EXPECT_TRUE(
        Call("TANE.Core.Share.Crypto.Key", "verify", Named(name, password))["success"].asBool());
    answer = Decrypt(name, password);
    ASSERT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ("data of " + name, DataOf(name));
    // Sent as a plain form value, as typed (not JSON-quoted): a text that reads as a number
    // or a boolean is still the password. (An object stays an object.)
    if (password[0] != '{') {
      ASSERT_TRUE(Encrypt(name)["success"].asBool());
      const std::pair<const char*, const char*> kRawCalls[] = {
          {"TANE.Core.Share.Crypto.Key", "verify"}, {"TANE.Core.Share.Crypto", "decrypt"}};
      for (const auto& c : kRawCalls) {
        auto res = server_.PostForm({{"api", c.first},
                                     {"version", "1"},
                                     {"method", c.second},
                                     {"name", name},
                                     {"password", password}});
        ASSERT_TRUE(res);
        EXPECT_TRUE(Parse(res->body)["success"].asBool()) << c.second << " " << res->body;
      }
      EXPECT_EQ("data of " + name, DataOf(name));
    }
    // Short common words ("true") stand in many places of their own; the others must not.
    if (password.size() >= 10) ExpectNowhere(password, "unlocked");
  }
  // A password with a line break is refused (gocryptfs reads one line).
  ASSERT_TRUE(Encrypt("pw0")["success"].asBool());
  EXPECT_EQ(3308, Decrypt("pw0", kPasswords[0] + "\n")["error"]["code"].asInt());
  EXPECT_EQ(0, MountsAt("pw0"));
}

TEST_F(CryptoE2E, ExportedKeyFileUnlocksTheFolder) {
  const std::string kPassword = "Export-Pass-7781-Zq";
  const std::string kName = "Trésor";
  MakeEncrypted(kName, kPassword);
  auto res =
      server_.PostForm(Form("TANE.Core.Share.Crypto.Key", "export", Named(kName, kPassword)));
  ASSERT_TRUE(res);
  EXPECT_EQ(200, res->status);
  EXPECT_EQ("application/octet-stream", res->get_header_value("Content-Type"));
  // The header as it is on the wire (the client library would decode the percent signs).
  const std::string head =
      RawHead(Form("TANE.Core.Share.Crypto.Key", "export", Named(kName, kPassword)));
  EXPECT_NE(std::string::npos, head.find("\r\nContent-Disposition: inline; filename=\"Trésor.key\";"
                                         "filename*=utf-8''Tr%C3%A9sor.key\r\n"))
      << head;
  const std::string key = res->body;
  ASSERT_GT(key.size(), 33u);
  EXPECT_EQ(0, key.compare(0, 8, std::string("TANEKEY\0", 8)));
  EXPECT_EQ(std::string::npos, key.find(kPassword));
  EXPECT_TRUE(ExportFiles().empty());

  ASSERT_TRUE(Encrypt(kName)["success"].asBool());
  httplib::MultipartFormDataItems items = {
      {"api", "TANE.Core.Share.CryptoFile", "", ""},
      {"version", "1", "", ""},
      {"method", "decrypt", "", ""},
      {"name", "\"" + kName + "\"", "", ""},
      {"password_file_tmp", key, "Trésor.key", "application/octet-stream"}};
  auto unlocked = server_.PostMultipart(items);
  ASSERT_TRUE(unlocked);
  Json::Value answer = Parse(unlocked->body);
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ("data of " + kName, DataOf(kName));
  EXPECT_EQ(1, MountsAt(kName));

  // Failures answer JSON and leave no temporary file.
  EXPECT_EQ(
      3308,
      Call("TANE.Core.Share.Crypto.Key", "export", Named(kName, "wrong"))["error"]["code"].asInt());
  EXPECT_EQ(402, Call("TANE.Core.Share.Crypto.Key", "export",
                      Named("nothing", kPassword))["error"]["code"]
                     .asInt());
  EXPECT_TRUE(ExportFiles().empty());
  ExpectNowhere(kPassword, "password");
  ExpectNowhere(key.substr(33), "key-file bytes");
}

TEST_F(CryptoE2E, TwoUnlocksAtOnceMakeOneMount) {
  const std::string kPassword = "Twice-Pass-4410";
  MakeEncrypted("both", kPassword);
  ASSERT_TRUE(Encrypt("both")["success"].asBool());
  std::string bodies[2];
  std::thread calls[2];
  for (int i = 0; i < 2; ++i) {
    calls[i] = std::thread([&, i] {
      auto res =
          server_.PostForm(Form("TANE.Core.Share.Crypto", "decrypt", Named("both", kPassword)));
      if (res) bodies[i] = res->body;
    });
  }
  for (auto& t : calls) t.join();
  Json::Value a = Parse(bodies[0]), b = Parse(bodies[1]);
  EXPECT_NE(a["success"].asBool(), b["success"].asBool()) << a << b;
  EXPECT_EQ(3322, (a["success"].asBool() ? b : a)["error"]["code"].asInt()) << a << b;
  EXPECT_EQ(1, MountsAt("both"));
  ExpectNowhere(kPassword, "two unlocks");
}

}  // namespace
