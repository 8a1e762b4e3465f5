// server setHostname in the server node's private /etc and /quorix: real
// openssl, recording stand-ins for nginx and hostnamectl.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/file.h"
#include "panelhost/panelhost.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kCalls = "/run/quorix-test/calls";
// Passed to the command as TMPDIR. snapshot() lists this directory, so a saved-files directory
// left behind shows up as a difference.
constexpr const char* kTmp = "/run/quorix-test/tmp";
constexpr const char* kOld = "old.example.com";
// certbot's live directory for the old domain. acmeLinks() points the certificate and key paths
// into it.
constexpr const char* kAcmeDir = "/etc/letsencrypt/live/old.example.com";

// A site with two server blocks: every server_name line is the domain's.
std::string site(const std::string& names) {
  // The second block indents server_name with spaces and a tab. Because a successful change must
  // leave exactly site(new), each line's own whitespace has to survive the rewrite.
  return "server {\n  listen 80;\n  server_name " + names +
         ";\n  return 301 https://$host$request_uri;\n}\nserver {\n  listen 443 ssl;\n"
         "    server_name\t" +
         names + ";\n  ssl_certificate /quorix/tls/cert.pem;\n}\n";
}

// What a path is: a link and its target, or a file's mode and bytes.
std::string state(const std::string& path) {
  // lstat rather than stat, so a symlink is reported as a link with its target and not as the file
  // behind it. A link that moved to another target then changes the snapshot.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) return "directory";
  char mode[8];
  // Only the permission bits, in octal, so a key written 0600 reads "mode 600: ...".
  std::snprintf(mode, sizeof mode, "%o", st.st_mode & 0777);
  return "mode " + std::string(mode) + ": " + readFileOrThrow(path);
}

// The five files, /etc/hosts and what else lies beside them (leftovers).
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> s;
  // Each path panelhost::savedPaths() names, recorded by state().
  for (const char* path : panelhost::savedPaths()) s[path] = state(path);
  s[panelhost::kHostsPath] = state(panelhost::kHostsPath);
  // The listings catch files created beside the tracked ones, and the sorted set makes the order
  // fixed, e.g. "cert.pem key.pem ". An empty directory adds no key, which after[...] then reads
  // as "". directory_iterator throws if a listed directory is missing.
  for (const char* dir : {"/quorix/tls", "/etc/nginx/sites-available", kTmp}) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    for (const std::string& name : names) s[std::string(dir) + "/"] += name + " ";
  }
  return s;
}

class SetHostname : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
    // Found before the system's tools (and the rig's own hostnamectl).
    ASSERT_EQ(::mount("tmpfs", "/usr/local/sbin", "tmpfs", 0, "mode=0755"), 0);
    reset();
  }
  void TearDown() override { ::umount("/usr/local/sbin"); }

  // Stand-ins that succeed, the old domain's files and no leftovers.
  void reset() {
    for (const char* tool : {"nginx", "hostnamectl"})
      writeFile(
          std::string("/usr/local/sbin/") + tool,
          std::string("#!/bin/sh\necho \"${0##*/} $*\" >>") + kCalls +
              "\nif [ -f /run/quorix-test/${0##*/}.sh ]; then . /run/quorix-test/${0##*/}.sh; "
              "fi\nexit 0\n",
          0755);
    // Emptied between cases, so leftovers from one loop iteration cannot appear in the next case's
    // snapshot.
    fs::remove_all(kTmp);
    fs::create_directories(kTmp);
    ::unlink(kCalls);
    ::unlink("/run/quorix-test/nginx.sh");
    ::unlink("/run/quorix-test/hostnamectl.sh");
    // These trees are rebuilt from nothing, so every case in a loop starts from the same
    // old-domain layout, whatever the previous case left.
    fs::remove_all("/etc/letsencrypt");
    fs::remove_all("/etc/nginx/sites-available");
    fs::remove_all("/quorix/tls");
    writeFile(panelhost::kVhostFiles[0], site(kOld));
    // One site names both the bare and the www form. A successful change must still leave
    // site(new) here, so the whole list on each server_name line becomes the single new name.
    writeFile(panelhost::kVhostFiles[1], site("old.example.com www.old.example.com"));
    writeFile(panelhost::kVhostFiles[2], site(kOld));
    writeFile(panelhost::kTlsCertPath, "OLD CERT\n");
    writeFile(panelhost::kTlsKeyPath, "OLD KEY\n", 0600);
    writeFile(panelhost::kHostsPath, "127.0.0.1\tlocalhost\n127.0.1.1\tsrv\n::1 localhost\n");
    ::unlink("/etc/cloud/cloud.cfg");
  }

  // The ACME layout: both paths link into certbot's live directory.
  void acmeLinks() {
    writeFile(std::string(kAcmeDir) + "/fullchain.pem", "ACME CERT\n");
    writeFile(std::string(kAcmeDir) + "/privkey.pem", "ACME KEY\n", 0600);
    // The regular files are removed first, because create_symlink fails if the path already
    // exists.
    fs::remove(panelhost::kTlsCertPath);
    fs::remove(panelhost::kTlsKeyPath);
    fs::create_symlink(std::string(kAcmeDir) + "/fullchain.pem", panelhost::kTlsCertPath);
    fs::create_symlink(std::string(kAcmeDir) + "/privkey.pem", panelhost::kTlsKeyPath);
  }

  // The stand-in's behaviour: shell text run with its arguments.
  void behave(const std::string& tool, const std::string& script) {
    writeFile("/run/quorix-test/" + tool + ".sh", script);
  }

  RunResult set(const std::string& name, bool json = true) {
    std::vector<std::string> args{"server", "setHostname", "--hostname=" + name};
    // The global flag goes before the subcommand: "--output=json server setHostname ...".
    if (json) args.insert(args.begin(), "--output=json");
    // TMPDIR makes the command's saved-files directory land in kTmp, where snapshot() and the
    // rollback test look for it.
    return quorix(args, "", {{"TMPDIR", kTmp}});
  }

  // The error key of a failed JSON run, and its message.
  std::pair<std::string, std::string> failure(const RunResult& r) {
    // parse() is called without exceptions, so output that is not JSON yields a discarded value.
    // That, or a success envelope, returns an "unparsed:" key, which fails the caller's comparison
    // and shows the raw output.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    json env = json::parse(r.out, nullptr, false);
    if (!env.is_object() || env.value("success", true)) return {"unparsed: " + r.out, ""};
    return {env["errors"]["key"], env["errors"]["msg"]};
  }

  static std::string calls() { return readFile(kCalls).value_or(""); }
};

// Runs a real tool, requires exit status 0 and returns its stdout untrimmed.
std::string tool(const std::vector<std::string>& argv) {
  RunResult r = runProgram(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST_F(SetHostname, MovesSitesCertificateAndSystemName) {
  // With cloud.cfg present, the command writes the preserve_hostname drop-in. The next test shows
  // that nothing is written without it.
  writeFile("/etc/cloud/cloud.cfg", "# cloud-init\n");
  RunResult r = set("vpn.example.net");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(json::parse(r.out)["results"]["server"],
            json::parse(R"([{"hostname":"vpn.example.net","previous_hostname":"old.example.com",
                             "system_hostname_synced":true}])"));
  for (const char* file : panelhost::kVhostFiles)
    EXPECT_EQ(readFileOrThrow(file), site("vpn.example.net")) << file;
  // The new certificate names the new host, and its modulus equals the key's, so the key was
  // regenerated together with it rather than reused from "OLD KEY".
  EXPECT_EQ(tool({"openssl", "x509", "-noout", "-subject", "-in", panelhost::kTlsCertPath}),
            "subject=CN = vpn.example.net\n");
  EXPECT_EQ(tool({"openssl", "x509", "-noout", "-modulus", "-in", panelhost::kTlsCertPath}),
            tool({"openssl", "rsa", "-noout", "-modulus", "-in", panelhost::kTlsKeyPath}));
  EXPECT_EQ(state(panelhost::kTlsKeyPath).substr(0, 9), "mode 600:");
  EXPECT_EQ(readFileOrThrow(panelhost::kHostsPath),
            "127.0.0.1\tlocalhost\n127.0.1.1 vpn.example.net vpn\n::1 localhost\n");
  EXPECT_EQ(readFile("/etc/cloud/cloud.cfg.d/99-quorix-preserve-hostname.cfg"),
            "preserve_hostname: true\n");
  // Order matters: the config test, then the reload, and only then the system hostname.
  EXPECT_EQ(calls(), "nginx -t\nnginx -s reload\nhostnamectl set-hostname vpn.example.net\n");
  std::map<std::string, std::string> after = snapshot();
  EXPECT_EQ(after["/quorix/tls/"], "cert.pem key.pem ");
  // The saved copies are removed once the change succeeds.
  EXPECT_EQ(after[std::string(kTmp) + "/"], "") << "the saved files must go";
}

TEST_F(SetHostname, TextLineAndSystemNameWarning) {
  writeFile(panelhost::kHostsPath, "127.0.0.1 localhost\n");
  RunResult r = set("VPN.example.net", false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "panels now served at \"VPN.example.net\" (previously \"old.example.com\")\n");
  EXPECT_EQ(readFileOrThrow(panelhost::kHostsPath),
            "127.0.0.1 localhost\n\n127.0.1.1 VPN.example.net VPN\n");
  EXPECT_FALSE(fs::exists("/etc/cloud/cloud.cfg.d/99-quorix-preserve-hostname.cfg"));

  // behave() persists until reset(), so both runs below see hostnamectl fail. The command still
  // exits 0, with a warning in text and system_hostname_synced false in JSON.
  behave("hostnamectl", "echo 'Failed to set static hostname'; exit 1\n");
  r = set("vpn.example.org", false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "panels now served at \"vpn.example.org\" (previously \"VPN.example.net\") — warning: "
            "could not sync the Linux system hostname, check it manually\n");
  EXPECT_EQ(readFileOrThrow(panelhost::kHostsPath),
            "127.0.0.1 localhost\n\n127.0.1.1 VPN.example.net VPN\n")
      << "the name the host does not have stays out of /etc/hosts";
  EXPECT_EQ(
      json::parse(set("vpn.example.com").out)["results"]["server"][0]["system_hostname_synced"],
      false);
}

TEST_F(SetHostname, RefusedBeforeAnythingIsTouched) {
  // A single label of 72 characters, refused as invalid_hostname.
  std::string label72(72, 'a');
  struct Case {
    std::string name, key;
  };
  // The bad names come first, with the site files gone: any reading of them
  // would answer "hostname_detect_failed".
  fs::rename("/etc/nginx/sites-available", "/etc/nginx/aside");
  // Blank or whitespace-only input gives hostname_required. A single label, a leading hyphen, an
  // underscore, a trailing dot and an over-long label each give invalid_hostname.
  for (const Case& c : std::vector<Case>{{"", "hostname_required"},
                                         {"  ", "hostname_required"},
                                         {"vpn", "invalid_hostname"},
                                         {"-vpn.example.com", "invalid_hostname"},
                                         {"vpn_1.example.com", "invalid_hostname"},
                                         {"vpn.example.com.", "invalid_hostname"},
                                         {label72 + ".example.com", "invalid_hostname"}})
    EXPECT_EQ(failure(set(c.name)).first, c.key) << c.name;
  // The sites must be back before snapshot(), which lists this directory.
  fs::rename("/etc/nginx/aside", "/etc/nginx/sites-available");
  std::map<std::string, std::string> before = snapshot();
  // Surrounding spaces are trimmed, so this equals the current name and is refused as unchanged.
  EXPECT_EQ(failure(set(" old.example.com ")),
            std::make_pair(std::string("hostname_unchanged"),
                           std::string("the panels are already served at \"old.example.com\"")));
  // With the portal site gone, saving fails. The error names that file, nothing on disk changes,
  // and no tool runs.
  fs::remove(panelhost::kVhostFiles[2]);
  before = snapshot();
  std::pair<std::string, std::string> f = failure(set("vpn.example.net"));
  EXPECT_EQ(f.first, "backup_failed");
  EXPECT_NE(f.second.find("quorix-portal.conf"), std::string::npos) << f.second;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(calls(), "");
}

// Each failure on the nginx side leaves the five files as they were (a link
// still the same link), the host's name alone and no file behind, whether
// the certificate is the program's own or an ACME one.
TEST_F(SetHostname, FailedChangesRollBack) {
  struct Case {
    std::string what, name, nginx, key;
    std::vector<std::string> says;
    std::function<void()> setUp;
  };
  // 40 + 1 + 27 + 4 (".com") = 72 characters, with every label short enough to pass validation.
  // openssl still refuses the name as a certificate subject, as the expected "maxsize=64" text
  // shows.
  std::string long72 = std::string(40, 'a') + "." + std::string(27, 'b') + ".com";
  ASSERT_EQ(long72.size(), 72u);
  // Each case fails at a different stage: the site rewrite, the certificate, nginx -t, and nginx
  // -s reload.
  std::vector<Case> cases = {
      {"a site without server_name",
       "vpn.example.net",
       "",
       "vhost_update_failed",
       {"updating /etc/nginx/sites-available/quorix-portal.conf: no server_name directive found"},
       [] { writeFile(panelhost::kVhostFiles[2], "server {\n  listen 443 ssl;\n}\n"); }},
      {"a name too long for a certificate",
       long72,
       "",
       "tls_failed",
       {"openssl: exit status 1: ", "string too long", "maxsize=64"}},
      {"a broken configuration",
       "vpn.example.net",
       "if [ \"$1\" = -t ]; then echo 'nginx: [emerg] unknown directive \"bogus\" in "
       "/etc/nginx/conf.d/broken.conf:1'; echo 'nginx: configuration file "
       "/etc/nginx/nginx.conf test failed'; exit 1; fi\n",
       "nginx_config_invalid",
       {"nginx: [emerg] unknown directive \"bogus\" in /etc/nginx/conf.d/broken.conf:1\nnginx: "
        "configuration file /etc/nginx/nginx.conf test failed — "}},
      {"nginx stopped",
       "vpn.example.net",
       "if [ \"$1\" = -s ]; then echo 'nginx: [error] open() \"/run/nginx.pid\" failed (2: No "
       "such file or directory)'; exit 1; fi\n",
       "nginx_reload_failed",
       {"nginx -s reload: exit status 1: nginx: [error] open() \"/run/nginx.pid\" failed"}},
  };
  // Every case runs twice, once with the program's own certificate files and once with the ACME
  // symlinks.
  for (bool acme : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (acme ? " (ACME)" : ""));
      reset();
      if (acme) acmeLinks();
      if (c.setUp) c.setUp();
      // An empty script leaves nginx succeeding, so only the case's own failure applies.
      behave("nginx", c.nginx);
      std::map<std::string, std::string> before = snapshot();
      std::pair<std::string, std::string> f = failure(set(c.name));
      EXPECT_EQ(f.first, c.key);
      for (const std::string& part : c.says)
        EXPECT_NE(f.second.find(part), std::string::npos) << f.second;
      // openssl's key-generation progress output must not leak into the error message.
      EXPECT_EQ(f.second.find("+++"), std::string::npos) << "openssl's progress rows: " << f.second;
      EXPECT_NE(f.second.find(" — rolled back, panels still reachable at \"old.example.com\""),
                std::string::npos)
          << f.second;
      EXPECT_EQ(snapshot(), before);
      // The links come back as links, so the certificate kind matches the layout the case began
      // with.
      EXPECT_EQ(panelhost::isACMECert(), acme);
      EXPECT_EQ(calls().find("hostnamectl"), std::string::npos) << calls();
      // In the reload case, the failed reload is itself logged, so this line is present either
      // way.
      EXPECT_NE(calls().find("nginx -s reload\n"), std::string::npos)
          << "nginx reloads the old files";
    }
  }
}

// On success the symlinks become regular files for the new name, and certbot's own files stay as
// they were.
TEST_F(SetHostname, ReplacesAnAcmeLinkOnSuccess) {
  acmeLinks();
  ASSERT_TRUE(panelhost::isACMECert());
  ASSERT_EQ(set("vpn.example.net").status, 0);
  EXPECT_FALSE(panelhost::isACMECert());
  EXPECT_EQ(readFileOrThrow(std::string(kAcmeDir) + "/fullchain.pem"), "ACME CERT\n");
  EXPECT_EQ(readFileOrThrow(std::string(kAcmeDir) + "/privkey.pem"), "ACME KEY\n");
}

// A rollback that cannot put a file back keeps the saved directory: it holds
// the only copy of the old key.
TEST_F(SetHostname, IncompleteRollbackKeepsTheSavedFiles) {
  std::map<std::string, std::string> before = snapshot();
  // nginx -t fails after something made the portal's site a directory.
  std::string portal = panelhost::kVhostFiles[2];
  // During the config test, the script swaps the portal site for a non-empty directory, so the
  // rollback cannot write the file back.
  behave("nginx", "if [ \"$1\" = -t ]; then rm " + portal + "; mkdir -p " + portal +
                      "/x; echo 'unknown directive'; exit 1; fi\n");
  std::pair<std::string, std::string> f = failure(set("vpn.example.net"));
  EXPECT_EQ(f.first, "nginx_config_invalid");
  // The message lists the paths the rollback could not restore, then ends with "; saved files in
  // <dir>".
  std::string marker = " — rollback incomplete: ";
  ASSERT_NE(f.second.find(marker), std::string::npos) << f.second;
  EXPECT_EQ(f.second.find("rolled back"), std::string::npos) << f.second;
  std::string saved = std::string(kTmp) + "/quorix-hostname-";
  size_t at = f.second.find("; saved files in " + saved);
  ASSERT_NE(at, std::string::npos) << f.second;
  EXPECT_NE(f.second.substr(0, at).find(portal), std::string::npos) << f.second;
  // The directory is taken as everything after the marker, which holds because the path ends the
  // message.
  std::string dir = f.second.substr(at + std::string("; saved files in ").size());
  EXPECT_EQ(state(dir), "directory");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The saved copies are named by number: "1" holds the old key, still mode 600, and "4" holds the
  // portal site.
  EXPECT_EQ(state(dir + "/1"), "mode 600: OLD KEY\n");
  EXPECT_EQ(readFileOrThrow(dir + "/4"), site(kOld));
  // The other four are back all the same.
  std::map<std::string, std::string> after = snapshot();
  for (const char* path : panelhost::savedPaths()) {
    // path is a const char* and portal is a std::string, so != compares the contents, not the
    // pointers.
    if (path != portal) {
      EXPECT_EQ(after[path], before[path]) << path;
    }
  }
}

}  // namespace
}  // namespace quorix::testing
