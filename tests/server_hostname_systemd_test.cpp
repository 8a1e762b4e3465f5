// server setHostname against a real nginx.service and hostnamectl, in a
// booted systemd that shares the server node's network: what nginx serves
// is read from srv with openssl s_client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "core/file.h"
#include "core/strings.h"
#include "panelhost/panelhost.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/systemd_container.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A certbot-style live directory for the old name, and a conf.d file that one failure case fills
// with an invalid directive.
constexpr const char* kAcmeDir = "/etc/letsencrypt/live/old.example.com";
constexpr const char* kBroken = "/etc/nginx/conf.d/broken.conf";
// One port per site, on srv's loopback.
constexpr int kPorts[] = {18441, 18442, 18443};

// A TLS site on one loopback port, using the panel certificate and key paths and answering 200.
std::string site(int port) {
  return "server {\n  listen 127.0.0.1:" + std::to_string(port) +
         " ssl;\n  server_name old.example.com;\n  ssl_certificate " + panelhost::kTlsCertPath +
         ";\n  ssl_certificate_key " + panelhost::kTlsKeyPath +
         ";\n  return 200 \"panel\\n\";\n}\n";
}

// The subject of the certificate a site serves, as srv sees it.
std::string served(int port) {
  // s_client's errors are discarded and x509 prints just the subject line, so an unreachable port
  // gives an empty string.
  RunResult r = runProgram({"sh", "-c",
                            "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                " </dev/null 2>/dev/null | openssl x509 -noout -subject"});
  return std::string(trim(r.out));
}

// What the five paths are: links and their targets, or the files' bytes.
std::map<std::string, std::string> snapshot() {
  // A link is recorded by its target, so a rollback that replaced a link with a copied file would
  // show up as a difference.
  std::map<std::string, std::string> s;
  for (const char* path : panelhost::savedPaths()) {
    std::error_code ec;
    s[path] = fs::is_symlink(path, ec) ? "link to " + fs::read_symlink(path).string()
                                       : readFile(path).value_or("missing");
  }
  return s;
}

class SetHostnameUnderSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
    // The default site and any broken conf.d file are removed, so only the three test sites are
    // loaded.
    fs::remove("/etc/nginx/sites-enabled/default");
    fs::remove(kBroken);
    for (size_t i = 0; i < 3; i++) {
      writeFile(panelhost::kVhostFiles[i], site(kPorts[i]));
      std::string enabled =
          "/etc/nginx/sites-enabled/" + fs::path(panelhost::kVhostFiles[i]).filename().string();
      // The earlier link is removed first, since create_symlink fails when the name already
      // exists.
      fs::remove(enabled);
      fs::create_symlink(panelhost::kVhostFiles[i], enabled);
    }
    // Certbot's layout: the panels' certificate and key are links into it.
    fs::create_directories(kAcmeDir);
    // A self-signed 90-day RSA certificate for old.example.com, written where certbot would keep
    // it.
    RunResult cert =
        runProgram({"openssl", "req", "-x509", "-nodes", "-days", "90", "-newkey", "rsa:2048",
                    "-keyout", std::string(kAcmeDir) + "/privkey.pem", "-out",
                    std::string(kAcmeDir) + "/fullchain.pem", "-subj", "/CN=old.example.com"});
    ASSERT_EQ(cert.status, 0) << cert.err;
    fs::create_directories("/quorix/tls");
    fs::remove(panelhost::kTlsCertPath);
    fs::remove(panelhost::kTlsKeyPath);
    // The panel certificate and key are links into the ACME directory, so isACMECert holds before
    // the change.
    fs::create_symlink(std::string(kAcmeDir) + "/fullchain.pem", panelhost::kTlsCertPath);
    fs::create_symlink(std::string(kAcmeDir) + "/privkey.pem", panelhost::kTlsKeyPath);

    // boot returns an empty string on success, otherwise the reason it could not boot.
    std::string why = container.boot();
    if (!why.empty()) GTEST_SKIP() << "cannot boot systemd in a container here: " << why;
    startNginx();
  }
  void TearDown() override {
    // The container is stopped only when the test was not skipped.
    if (!IsSkipped()) {
      EXPECT_TRUE(container.stop()) << "the container is still running";
    }
  }

  void startNginx() {
    RunResult r = container.run({"systemctl", "start", "nginx"});
    // On failure, nginx's journal from the container is added to the message.
    ASSERT_EQ(r.status, 0) << r.out << r.err
                           << container.run({"journalctl", "-u", "nginx", "--no-pager"}).out;
  }

  // The error key and message of a failed change, or the result item.
  json set(const std::string& name) {
    // Runs the installed quorix inside the container; parsing without exceptions lets bad output
    // be reported as text.
    RunResult r = container.run(
        {"/usr/local/bin/quorix", "--output=json", "server", "setHostname", "--hostname=" + name});
    json env = json::parse(r.out, nullptr, false);
    if (!env.is_object()) return "unparsed: " + r.out + r.err;
    if (!env.value("success", false)) return env["errors"];
    return env["results"]["server"][0];
  }

  // Waits for nginx's workers to serve `subject` on every site, then
  // answers what they serve.
  std::vector<std::string> servedEverywhere(const std::string& subject) {
    std::vector<std::string> got;
    // Up to 100 tries, 30 ms apart, because reloaded workers do not all serve the new certificate
    // at once.
    for (int attempt = 0; attempt < 100; attempt++) {
      got.clear();
      for (int port : kPorts) got.push_back(served(port));
      if (got == std::vector<std::string>(3, subject)) break;
      usleep(30000);
    }
    return got;
  }

  SystemdContainer container;
};

TEST_F(SetHostnameUnderSystemd, FailuresKeepTheOldCertificateThenTheChangeServesTheNew) {
  const std::vector<std::string> old(3, "subject=CN = old.example.com");
  ASSERT_EQ(servedEverywhere(old[0]), old);
  std::string hostBefore(trim(runProgram({"hostname"}).out));
  std::string nameBefore(trim(container.run({"hostname"}).out));
  std::map<std::string, std::string> before = snapshot();

  struct Case {
    std::string what, name, key, says;
    std::function<void()> breakIt, mendIt;
  };
  // Each case: what is broken, the name tried, the error key wanted, text the message must hold,
  // then how to break and mend it.
  std::vector<Case> cases = {
      {"a broken file in conf.d", "vpn.example.net", "nginx_config_invalid",
       "unknown directive \"bogus\"", [] { writeFile(kBroken, "bogus on;\n"); },
       [] { fs::remove(kBroken); }},
      {"a name too long for a certificate",
       std::string(40, 'a') + "." + std::string(27, 'b') + ".com", "tls_failed", "string too long",
       [] {}, [] {}},
      {"nginx stopped", "vpn.example.net", "nginx_reload_failed",
       // The pid file is gone or left empty, as the stop went.
       "\"/run/nginx.pid\"",
       [this] {
         ASSERT_EQ(container.run({"systemctl", "stop", "nginx"}).status, 0);
       },
       [this] { startNginx(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.breakIt();
    json error = set(c.name);
    EXPECT_EQ(error.value("key", ""), c.key) << error.dump();
    std::string msg = error.value("msg", "");
    EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
    EXPECT_NE(msg.find("rolled back, panels still reachable at \"old.example.com\""),
              std::string::npos)
        << msg;
    // Mended before the checks so each following case, and the final change, starts from working
    // nginx.
    c.mendIt();
    // After each failure the saved paths, the ACME links, the container's hostname and the
    // certificate served are as before.
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(panelhost::isACMECert());
    EXPECT_EQ(trim(container.run({"hostname"}).out), nameBefore);
    EXPECT_EQ(servedEverywhere(old[0]), old);
  }

  json done = set("vpn.example.net");
  EXPECT_EQ(done, json::parse(R"({"hostname":"vpn.example.net",
      "previous_hostname":"old.example.com","system_hostname_synced":true})"));
  EXPECT_EQ(servedEverywhere("subject=CN = vpn.example.net"),
            std::vector<std::string>(3, "subject=CN = vpn.example.net"));
  EXPECT_EQ(trim(container.run({"hostname"}).out), "vpn.example.net");
  // Only the container is renamed; the host it shares the network with keeps its name.
  EXPECT_EQ(trim(runProgram({"hostname"}).out), hostBefore) << "the host keeps its name";
  EXPECT_NE(readFileOrThrow(panelhost::kHostsPath).find("\n127.0.1.1 vpn.example.net vpn\n"),
            std::string::npos)
      << readFileOrThrow(panelhost::kHostsPath);
  EXPECT_FALSE(panelhost::isACMECert());
  // Certbot's files are left as they were.
  EXPECT_NE(readFileOrThrow(std::string(kAcmeDir) + "/fullchain.pem").find("BEGIN CERTIFICATE"),
            std::string::npos);
}

}  // namespace
}  // namespace quorix::testing
