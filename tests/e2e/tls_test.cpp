// The server over TLS (a throwaway self-signed RSA certificate for 127.0.0.1): a login gives
// the Secure "__Host-id" cookie; old protocols, weak ciphers and plain HTTP get no session;
// plain HTTP off the loopback needs --insecure-http; tanectl pins the certificate.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raw_client.h"
#include "server_fixture.h"
#include "server_process.h"
#include "support/shell.h"

namespace tane_e2e {
namespace {

using Shell = tane_test::ShellRun;

// Standard output and error together.
Shell RunShell(const std::string& command) { return tane_test::RunShell(command + " 2>&1"); }

// A self-signed certificate for 127.0.0.1 at dir/name.crt, its key at dir/name.key.
bool MakeCertificate(const std::string& dir, const std::string& name) {
  const std::string base = dir + "/" + name;
  // The address is given as a subject alternative name because the clients connect by IP and
  // verify it. -nodes leaves the key unencrypted, so the server can read it without a passphrase.
  return RunShell(
             "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
             "-addext subjectAltName=IP:127.0.0.1 -keyout " +
             base + ".key -out " + base + ".crt")
             .exitCode == 0;
}

// openssl prints a label, "=" and the digest as "AB:CD:..."; cut keeps what follows the "=". The
// result is empty when openssl fails, as its error text does not pass through the pipe, so callers
// must check for that.
std::string Fingerprint(const std::string& cert) {
  std::string out =
      RunShell("openssl x509 -in " + cert + " -noout -fingerprint -sha256 | cut -d= -f2").output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The server with a certificate, and a client that trusts just that one. ServerFixture::SetUp
// calls both hooks: BeforeStart makes the files, then ExtraArgs names them to the server.
class TlsServer : public ServerFixture {
 protected:
  void BeforeStart() override {
    dir_ = root_->path() + "/tls";
    ASSERT_EQ(RunShell("mkdir -p " + dir_).exitCode, 0);
    ASSERT_TRUE(MakeCertificate(dir_, "server"));
    // Never given to the server: it is the wrong certificate that the pinning test tries.
    ASSERT_TRUE(MakeCertificate(dir_, "other"));
    // A page larger than an answer held in memory: it is written from a spool file.
    ASSERT_EQ(RunShell("mkdir -p " + dir_ + "/web && head -c 1500000 /dev/urandom | base64 > " +
                       dir_ + "/web/index.html")
                  .exitCode,
              0);
  }
  std::vector<std::string> ExtraArgs() const override {
    const std::string dir = root_->path() + "/tls";
    return {"--tls-cert", dir + "/server.crt", "--tls-key", dir + "/server.key",
            "--web",      dir + "/web"};
  }
  void SetUp() override {
    ServerFixture::SetUp();
    if (HasFatalFailure()) return;
    // The base fixture's pattern accepts http as well as https, so the scheme is checked here.
    ASSERT_NE(ReadLog().find("listening on https://127.0.0.1:"), std::string::npos);
    // Replaces the base fixture's plain HTTP client. The certificate is self-signed, so it serves
    // as its own authority for the verification turned on below.
    client_.reset(new httplib::Client("https://127.0.0.1:" + std::to_string(port_)));
    client_->set_ca_cert_path((dir_ + "/server.crt").c_str());
    client_->enable_server_certificate_verification(true);
    client_->set_read_timeout(60, 0);
  }
  // openssl s_client with args against the server, no input.
  Shell Client(const std::string& args) const {
    // The empty input makes s_client quit after the handshake instead of waiting for typing, so
    // its exit code tells whether the handshake succeeded.
    return RunShell("openssl s_client -connect 127.0.0.1:" + std::to_string(port_) + " " + args +
                    " </dev/null");
  }
  // Unlike Login, returns the whole result, so that the cookie's attributes can be examined, and
  // records no token.
  httplib::Result PostLogin() {
    return client_->Post(
        "/webapi/auth.cgi",
        httplib::Params{{"method", "login"}, {"account", "admin"}, {"passwd", adminPassword_}});
  }

  std::string dir_;
};

TEST_F(TlsServer, LoginGivesTheSecureHostCookieThatCallsUse) {
  auto res = PostLogin();
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string setCookie = res->get_header_value("Set-Cookie");
  EXPECT_EQ(setCookie.rfind("__Host-id=", 0), 0u) << setCookie;
  // The "__Host-" prefix obliges browsers to take the cookie only with Secure, Path=/ and no
  // Domain. The semicolon after "Path=/" rules out a longer path such as "/webapi".
  for (const char* attribute : {"; Secure", "; Path=/;", "; HttpOnly", "; SameSite=Strict"}) {
    EXPECT_NE(setCookie.find(attribute), std::string::npos) << attribute << ": " << setCookie;
  }
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  // PostLogin does not fill tokens_, and without this entry Call would send the cookie without its
  // X-Session-Token header.
  tokens_[cookie] = Body(res)["data"]["token"].asString();
  auto call = Call(cookie, {{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "echo"}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200) << call->body;
  EXPECT_EQ(Body(call)["data"]["user"].asString(), "admin") << call->body;
  // The same id under the plain name is not the session here.
  const std::string plain = cookie.substr(std::string("__Host-").size());
  // Dropping the 7 characters of "__Host-" turns "__Host-id=abc" into "id=abc". It gets the same
  // token, so a refusal cannot be due to a missing token header, only to the cookie's name.
  tokens_[plain] = tokens_[cookie];
  auto refused = Call(plain, {{"api", "TANE.Test.Fixture"}, {"version", "1"}, {"method", "echo"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(Body(refused)["success"].asBool()) << refused->body;
}

// The client's own library is let offer anything (SECLEVEL 0): a refusal must come from the
// server, as an alert, not from the client declining to send what was asked.
TEST_F(TlsServer, OldProtocolsAndWeakCiphersAreRefusedModernOnesTaken) {
  // The first two rows offer all ciphers, which leaves the protocol version as the reason for a
  // refusal; the other refused rows fix TLS 1.2 and offer a single cipher, which leaves the
  // cipher.
  static const struct {
    const char* what;
    const char* args;
    bool accepted;
  } kCases[] = {
      {"TLS 1.0 only", "-tls1 -cipher ALL:@SECLEVEL=0", false},
      {"TLS 1.1 only", "-tls1_1 -cipher ALL:@SECLEVEL=0", false},
      {"RSA key exchange, CBC", "-tls1_2 -cipher AES128-SHA:@SECLEVEL=0", false},
      {"anonymous DH", "-tls1_2 -cipher ADH-AES128-SHA256:@SECLEVEL=0", false},
      {"CAMELLIA, CBC", "-tls1_2 -cipher DHE-RSA-CAMELLIA128-SHA256:@SECLEVEL=0", false},
      {"RSA key exchange, GCM", "-tls1_2 -cipher AES256-GCM-SHA384:@SECLEVEL=0", false},
      {"ECDHE with CBC and SHA-1", "-tls1_2 -cipher ECDHE-RSA-AES128-SHA:@SECLEVEL=0", false},
      {"no encryption", "-tls1_2 -cipher NULL-SHA256:@SECLEVEL=0", false},
      {"TLS 1.2 ECDHE AES-GCM", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"TLS 1.2 ChaCha20", "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {"TLS 1.3", "-tls1_3", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Shell r = Client(c.args);
    if (c.accepted) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      // No authority is passed to s_client, which by default carries on after a failed check. The
      // row asks only that a verification result was printed, not that it was good.
      EXPECT_NE(r.output.find("Verification"), std::string::npos) << r.output;
    } else {
      EXPECT_NE(r.exitCode, 0) << r.output;
      EXPECT_NE(r.output.find("alert"), std::string::npos) << r.output;
      // The handshake must fail before the server has sent its certificate.
      EXPECT_EQ(r.output.find("BEGIN CERTIFICATE"), std::string::npos) << r.output;
    }
  }
  // No compression, no renegotiation asked by the client.
  Shell r =
      RunShell("(sleep 0.3; echo R; sleep 0.5) | openssl s_client -tls1_2 -connect 127.0.0.1:" +
               std::to_string(port_));
  // The "R" line makes s_client ask for a renegotiation. The first pause lets the handshake
  // finish, the second keeps the input open until the reply is in. TLS 1.2 is forced because 1.3
  // has no renegotiation.
  EXPECT_NE(r.output.find("Compression: NONE"), std::string::npos) << r.output;
  // Shows that the client really asked; the next check then finds the server's refusal.
  EXPECT_NE(r.output.find("RENEGOTIATING"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("no renegotiation"), std::string::npos) << r.output;
}

TEST_F(TlsServer, LargeAnswersGoWholeOneAfterAnother) {
  std::ifstream in(dir_ + "/web/index.html", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(page.size(), 1000000u);
  // Lets the second round reuse the connection, where surplus or missing bytes of the first answer
  // would spoil the next one.
  client_->set_keep_alive(true);
  for (int i = 0; i < 2; ++i) {
    auto res = client_->Get("/");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // EXPECT_EQ would print both pages, some 2 MB each, on a mismatch; this reports the size only.
    EXPECT_TRUE(res->body == page) << "round " << i << ": " << res->body.size() << " bytes";
  }
}

// The page's own origin is https://HOST: a login it sends is taken; one from a plain page
// of the same host and port is another origin.
TEST_F(TlsServer, ThePageOriginIsHttps) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(port_);
  static const struct {
    const char* scheme;
    int status;
  } kCases[] = {{"https://", 200}, {"http://", 403}};
  // Both logins travel over the same TLS client with the right password, so the scheme in the
  // Origin header alone decides between 200 and 403.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.scheme);
    auto res = client_->Post(
        "/webapi/auth.cgi", httplib::Headers{{"Origin", c.scheme + hostPort}},
        httplib::Params{{"method", "login"}, {"account", "admin"}, {"passwd", adminPassword_}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
}

TEST_F(TlsServer, PlainHttpToTheTlsPortGetsNoSession) {
  // The password is "Pw-" and hex digits, so it needs no form escaping.
  const std::string form = "method=login&account=admin&passwd=" + adminPassword_;
  RawConn conn(port_);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(
      conn.Send("POST /webapi/auth.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form));
  EXPECT_EQ(conn.ReadAnswer(3000), "");  // no HTTP answer: the connection ends
  // ReadAnswer also gives "" on a time-out or for bytes that are no HTTP answer, so the end of the
  // connection is checked separately.
  EXPECT_TRUE(conn.ClosedWithin(3000));
  // A login could be carried out even though no answer to it came back; the log would show it.
  EXPECT_EQ(ReadLog().find("login: account admin"), std::string::npos) << ReadLog();
  // The server goes on serving TLS.
  auto res = PostLogin();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(TlsServer, TanectlPinsTheCertificate) {
  const struct {
    const char* what;
    std::string option, value;
    bool accepted;
  } kCases[] = {
      {"its fingerprint", "--fingerprint", Fingerprint(dir_ + "/server.crt"), true},
      {"its certificate as authority", "--ca", dir_ + "/server.crt", true},
      {"another fingerprint", "--fingerprint", Fingerprint(dir_ + "/other.crt"), false},
      {"another authority", "--ca", dir_ + "/other.crt", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // An empty value would make tanectl fail for the wrong reason and let the refused rows pass.
    ASSERT_FALSE(c.value.empty());
    // The password goes in the environment, not among tanectl's arguments. Single quotes suffice,
    // as it holds no quote character.
    Shell r =
        RunShell("TANECTL_PASSWORD='" + adminPassword_ + "' " + TANE_CTL_PATH +
                 " call TANE.Test.Fixture echo --url https://127.0.0.1:" + std::to_string(port_) +
                 " --account admin " + c.option + " '" + c.value + "' name=pinned");
    if (c.accepted) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_NE(r.output.find("\"name\":\"pinned\""), std::string::npos) << r.output;
    } else {
      EXPECT_NE(r.exitCode, 0) << r.output;
      // A non-zero exit alone could also come from a bad login or a lost connection; the message
      // ties it to the certificate.
      EXPECT_NE(r.output.find("certificate was not accepted"), std::string::npos) << r.output;
    }
  }
}

// Plain HTTP off the loopback is refused unless asked for; the check comes before anything
// is loaded.
TEST(TlsListen, PlainHttpOffTheLoopbackNeedsInsecureHttp) {
  // Two wildcard addresses, IPv4 and IPv6, and one from a range reserved for documentation, which
  // a machine does not normally own: the refusal has to come before any attempt to bind.
  static const struct {
    const char* listen;
    int exitCode;
  } kCases[] = {{"0.0.0.0", 2}, {"::", 2}, {"192.0.2.1", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.listen);
    Shell r = RunShell(std::string(TANE_SERVER_PATH) + " --root /nonexistent --listen " + c.listen +
                       " --port 0");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find("refusing to listen on " + std::string(c.listen) + " without TLS"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("--insecure-http"), std::string::npos) << r.output;
  }
  Shell half = RunShell(std::string(TANE_SERVER_PATH) + " --tls-cert /nonexistent --port 0");
  EXPECT_EQ(half.exitCode, 2) << "a certificate without its key: " << half.output;
  Shell help = RunShell(std::string(TANE_SERVER_PATH) + " --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--tls-cert"), std::string::npos) << help.output;
}

class InsecureWildcardServer : public ServerFixture {
 protected:
  std::vector<std::string> ExtraArgs() const override {
    return {"--listen", "0.0.0.0", "--insecure-http"};
  }
};

TEST_F(InsecureWildcardServer, StartsAndServesPlainHttp) {
  EXPECT_NE(ReadLog().find("listening on http://0.0.0.0:"), std::string::npos) << ReadLog();
  int status = 0;
  std::string cookie = Login("admin", adminPassword_, &status);
  EXPECT_EQ(status, 200);
  // Over plain HTTP the cookie has the bare name: browsers reject a "__Host-" cookie that is not
  // Secure.
  EXPECT_EQ(cookie.rfind("id=", 0), 0u) << cookie;
}

}  // namespace
}  // namespace tane_e2e
