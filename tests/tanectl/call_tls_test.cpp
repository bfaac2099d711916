// tanectl call over HTTPS: the server's certificate is checked against the system's
// authorities, a --ca file or a pinned --fingerprint; a call goes through only when it is
// accepted. The server is a small TLS stand-in on 127.0.0.1 that answers a login and a call.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/shell.h"
#include "tanectl/ctl_exec.h"

namespace {

using tane_test::CtlRun;

// Standard output and error together.
CtlRun Tanectl(const std::vector<std::string>& args) {
  // Only the password and the stream setting are given. The account stays null, so the child keeps
  // whatever TANECTL_ACCOUNT the test process has.
  tane_test::CtlEnv env;
  env.password = "secret";
  // RunTanectl leaves r.err empty with this set, so messages and answers are both looked for in
  // r.out.
  env.errToOut = true;
  return tane_test::RunTanectl(args, env);
}

std::string Shell(const std::string& command) {
  // The command's output ends in a line feed. Left in place, it would make the fingerprint 96
  // characters long and fail the size check in SetUp.
  std::string out = tane_test::RunShell(command).output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Each test gets its own directory, certificates, port and server thread. SetUp makes them in an
// order that matters: the certificate files must exist before the server loads them, and the port
// must be bound before the thread listens on it.
class CallTls : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tane-tls-test.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so dir has to be a writable array and is copied
    // to dir_ only afterwards.
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    // The server's self-signed certificate (named for 127.0.0.1) and another one.
    for (const char* name : {"server", "other"}) {
      const std::string base = dir_ + "/" + name;
      // Both certificates carry the same name and address, so "other" differs in its key and not
      // in whom it names. -nodes leaves the key without a passphrase, which lets the server load
      // it unattended.
      ASSERT_EQ(
          std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                       "-nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                       "-keyout " +
                       base + ".key -out " + base + ".crt 2>/dev/null")
                          .c_str()),
          0);
    }
    // openssl prints a label, an equals sign and the digest; cut keeps what follows the equals
    // sign.
    fingerprint_ =
        Shell("openssl x509 -in " + dir_ + "/server.crt -noout -fingerprint -sha256 | cut -d= -f2");
    // SHA-256 gives 32 bytes: 64 hex digits and 31 colons between the pairs make 95. A failed
    // command yields another length and stops the test here.
    ASSERT_EQ(fingerprint_.size(), 95u);
    server_.reset(
        new httplib::SSLServer((dir_ + "/server.crt").c_str(), (dir_ + "/server.key").c_str()));
    ASSERT_TRUE(server_->is_valid());
    server_->Post("/webapi/auth.cgi", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "id=session1; HttpOnly");
      res.set_content("{\"success\":true,\"data\":{\"token\":\"t1\"}}", "application/json");
    });
    server_->Post("/webapi/entry.cgi", [](const httplib::Request& req, httplib::Response& res) {
      // Both the cookie and the token from the login must come back. A call made without logging
      // in gets code 106, so "reached" in the output proves that both requests went through.
      const bool session = req.get_header_value("Cookie") == "id=session1" &&
                           req.get_header_value("X-Session-Token") == "t1";
      res.set_content(session ? "{\"success\":true,\"data\":{\"reached\":1}}"
                              : "{\"success\":false,\"error\":{\"code\":106}}",
                      "application/json");
    });
    // Bound here and not in the thread, so that the port is known before a test builds Url().
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  // Also runs when an ASSERT in SetUp has failed, so the server may be null and the thread not
  // started. stop() comes before join() because the thread ends only when listening does.
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  std::string dir_, fingerprint_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(CallTls, TheCertificateIsCheckedBeforeAnyCall) {
  std::string bare;  // the fingerprint without colons, in lower case
  for (char c : fingerprint_) {
    if (c != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string wrong = bare;
  // Changes one digit to a different one: '0' becomes '1', and the rest become '0'. The value
  // keeps its 64 hex digits, so it is refused for not matching and not for its form.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::vector<std::string> options;
    // 0 when the call goes through, 1 when the certificate is refused, 2 when the options
    // themselves are wrong.
    int exitCode;
    const char* says;
  } cases[] = {
      {"its pinned fingerprint", {"--fingerprint", fingerprint_}, 0, "\"reached\":1"},
      {"its fingerprint without colons", {"--fingerprint", bare}, 0, "\"reached\":1"},
      {"itself as the authority", {"--ca", dir_ + "/server.crt"}, 0, "\"reached\":1"},
      {"another fingerprint", {"--fingerprint", wrong}, 1, "not accepted"},
      {"another authority", {"--ca", dir_ + "/other.crt"}, 1, "not accepted"},
      {"the system's authorities", {}, 1, "not accepted"},
      {"a fingerprint that is none", {"--fingerprint", "12:34"}, 2, "64 hex digits"},
      {"both options", {"--ca", dir_ + "/server.crt", "--fingerprint", bare}, 2, "not both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"call", "TANE.Core.Share", "list", "--url", Url()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CtlRun r = Tanectl(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST_F(CallTls, CertificateOptionsNeedAnHttpsUrl) {
  // The fingerprint is well formed, so the http scheme is the only thing wrong with the options.
  // The fixture's server is not contacted.
  CtlRun r = Tanectl({"call", "TANE.Core.Share", "list", "--url", "http://127.0.0.1:1",
                      "--fingerprint", fingerprint_});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("https://"), std::string::npos) << r.out;
}

}  // namespace
