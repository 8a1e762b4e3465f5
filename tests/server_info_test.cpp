// server info in the server node: its real addresses, kernel, platform and
// disk, and the panels' domain and certificate from the files the test writes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config.h"
#include "core/process.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

class ServerInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
    // Cleared so an inherited value cannot stand in for what the config file written in the test
    // says.
    unsetenv("QUORIX_WG_ENDPOINT");
  }

  // The one item printed, after checking the envelope.
  nlohmann::json item(const RunResult& r) {
    // Requires a success envelope holding exactly one server row before returning it.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    nlohmann::json env = nlohmann::json::parse(r.out);
    EXPECT_EQ(env["success"], true);
    EXPECT_EQ(env["results"]["server"].size(), 1u);
    return env["results"]["server"][0];
  }
  nlohmann::json info() { return item(quorix({"--output=json", "server", "info"})); }

  // Binds `file` over `target` in this test's mount namespace.
  void bindOver(const std::string& file, const std::string& target) {
    // The bind is private to this test's mount namespace. The target must already exist, and the
    // mount is not undone here.
    ASSERT_EQ(::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0)
        << target << ": " << std::strerror(errno);
  }
};

std::string tool(const std::vector<std::string>& argv) {
  // Only stdout, trimmed. The exit status is ignored.
  return proc::trimmed(runProgram(argv).out);
}

// The first global IPv4 and IPv6 addresses `ip -o addr` lists.
std::pair<std::string, std::string> firstAddresses() {
  std::pair<std::string, std::string> first;
  std::istringstream lines(tool({"ip", "-o", "addr"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string index, dev, family, cidr;
    // Each `ip -o addr` line begins with index, device, family and address/prefix.
    words >> index >> dev >> family >> cidr;
    std::string addr = cidr.substr(0, cidr.find('/'));
    bool global = line.find(" scope global ") != line.npos;
    if (family == "inet" && global && first.first.empty()) first.first = addr;
    if (family == "inet6" && global && first.second.empty()) first.second = addr;
  }
  return first;
}

TEST_F(ServerInfo, ReportsTheServerNode) {
  writeFile(config::kPath, "WG_ENDPOINT=vpn.example.org\n", 0600);
  nlohmann::json row;
  std::pair<std::string, std::string> before, after;
  // Another test may add an address meanwhile: compare with a listing that
  // held still around the run.
  for (int attempt = 0; attempt < 5; attempt++) {
    before = firstAddresses();
    row = info();
    after = firstAddresses();
    if (before == after) break;
  }
  ASSERT_EQ(before, after);
  EXPECT_EQ(row["ip"], before.first);
  EXPECT_EQ(row["ipv6"], before.second);
  // The rig's fixed addresses, expected as the first global ones.
  EXPECT_EQ(before, std::make_pair(std::string("10.99.0.1"), std::string("fd42:42:42::1")));

  EXPECT_EQ(row["kernel"], tool({"uname", "-r"}));
  EXPECT_EQ(row["architecture"], tool({"uname", "-m"}));
  EXPECT_EQ(row["platform"], tool({"systemd-detect-virt"}));
  EXPECT_EQ(row["hostname"], tool({"hostname"}));
  EXPECT_EQ(row["wg_endpoint"], "vpn.example.org");
  EXPECT_EQ(row["wg_port"], 51820);
  EXPECT_EQ(row["product_version"], QUORIX_VERSION);

  // stat -f prints the block size, the total blocks and the blocks free to unprivileged users.
  // Used space is block × (blocks − avail).
  std::istringstream st(tool({"stat", "-f", "-c", "%S %b %a", "/"}));
  std::uint64_t block = 0, blocks = 0, avail = 0;
  st >> block >> blocks >> avail;
  EXPECT_EQ(row["disk_total_bytes"], block * blocks);
  // Other builds write to the disk meanwhile.
  double used = row["disk_used_bytes"].get<double>();
  // Allows 512 MiB of drift, since other builds write to the disk while this runs.
  EXPECT_NEAR(used, static_cast<double>(block * (blocks - avail)), 512.0 * 1024 * 1024);

  for (const char* key :
       {"cpu_cores", "cpu_percent", "disk_total_bytes", "disk_used_bytes", "load_avg_1",
        "load_avg_5", "load_avg_15", "mem_total_bytes", "mem_used_bytes", "uptime_seconds"})
    EXPECT_TRUE(row[key].is_number()) << key << " " << row[key];
  EXPECT_GE(row["cpu_percent"].get<double>(), 0);
  EXPECT_LE(row["cpu_percent"].get<double>(), 100);
  // Exactly 24 keys, so an added or dropped field fails here.
  EXPECT_EQ(row.size(), 24u) << row.dump();

  RunResult text = quorix({"server", "info"});
  EXPECT_EQ(text.status, 0) << text.err;
  // Text mode prints only a newline for this command.
  EXPECT_EQ(text.out, "\n");
}

TEST_F(ServerInfo, NoAddressesWithoutANetwork) {
  // unshare -n runs the command in a new network namespace with no global address, so both fields
  // are "".
  nlohmann::json row =
      item(runProgram({"unshare", "-n", QUORIX_BINARY, "--output=json", "server", "info"}));
  EXPECT_EQ(row["ip"], "");
  EXPECT_EQ(row["ipv6"], "");
}

TEST_F(ServerInfo, PlatformIsWhatTheToolSaysWhateverItsStatus) {
  std::string standIn = "/quorix/systemd-detect-virt";
  writeFile(standIn, "#!/bin/sh\n", 0755);
  bindOver(standIn, proc::findTool("systemd-detect-virt"));
  struct Case {
    const char* script;
    const char* platform;
  } cases[] = {
      {"#!/bin/sh\necho none\nexit 1\n", "none"},  // bare metal
      {"#!/bin/sh\necho '  kvm  '\n", "kvm"},
      {"#!/bin/sh\necho failed >&2\nexit 2\n", "unknown"},
  };
  for (const Case& c : cases) {
    writeFile(standIn, c.script, 0755);  // same file: the bind follows it
    EXPECT_EQ(info()["platform"], c.platform) << c.script;
  }
}

TEST_F(ServerInfo, PanelDomainAndCertificateKind) {
  const std::string site = "/etc/nginx/sites-available/quorix-web.conf";
  const std::string cert = "/quorix/tls/cert.pem";
  fs::remove(site);
  // With no site file, the hostname is "" and the certificate counts as self-signed.
  nlohmann::json row = info();
  EXPECT_EQ(row["panel_hostname"], "");
  EXPECT_EQ(row["tls_mode"], "self-signed");

  // The commented-out line is skipped, the first active server_name wins with its spaces trimmed,
  // and quorix-admin.conf is not read for the domain.
  writeFile(site,
            "server {\n    listen 443 ssl;\n#   server_name old.example.com;\n"
            "    server_name  panel.example.net ;\n    server_name second.example.net;\n}\n");
  writeFile("/etc/nginx/sites-available/quorix-admin.conf", "    server_name admin.example.net;\n");
  fs::create_directories("/quorix/tls");
  RunResult made = runProgram({"openssl", "req", "-x509", "-nodes", "-days", "1", "-newkey",
                               "rsa:2048", "-keyout", "/quorix/tls/key.pem", "-out", cert, "-subj",
                               "/CN=panel.example.net"});
  ASSERT_EQ(made.status, 0) << made.err;
  row = info();
  EXPECT_EQ(row["panel_hostname"], "panel.example.net");
  EXPECT_EQ(row["tls_mode"], "self-signed");

  // certbot's layout: the live name links into its archive.
  const std::string live = "/etc/letsencrypt/live/panel.example.net/fullchain.pem";
  writeFile("/etc/letsencrypt/archive/panel.example.net/fullchain1.pem", "PEM\n");
  fs::create_directories(fs::path(live).parent_path());
  // A relative link into the archive, as certbot lays them out.
  fs::create_symlink("../../archive/panel.example.net/fullchain1.pem", live);
  struct Case {
    std::string target;
    const char* mode;
  } cases[] = {
      {live, "acme"}, {"/quorix/tls/other.pem", "self-signed"},  // a link, but not into certbot's
  };
  for (const Case& c : cases) {
    fs::remove(cert);
    fs::create_symlink(c.target, cert);
    EXPECT_EQ(info()["tls_mode"], c.mode) << c.target;
  }
}

TEST_F(ServerInfo, AFigureThatCannotBeReadFailsTheCommand) {
  // An empty /proc/loadavg makes the whole command fail with no partial results.
  writeFile("/quorix/loadavg", "");
  bindOver("/quorix/loadavg", "/proc/loadavg");
  RunResult r = quorix({"--output=json", "server", "info"});
  EXPECT_EQ(r.status, 1);
  nlohmann::json env = nlohmann::json::parse(r.out);
  EXPECT_EQ(env["success"], false);
  EXPECT_FALSE(env.contains("results")) << r.out;
  EXPECT_EQ(env["errors"]["code"], "system_error");
  EXPECT_EQ(env["errors"]["key"], "sysinfo_failed");
  EXPECT_EQ(env["errors"]["msg"], "reading load average: unexpected /proc/loadavg content: \"\"");

  RunResult text = quorix({"server", "info"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  // Text mode puts the same message on stderr after "Error: " and prints nothing on stdout.
  EXPECT_EQ(text.err, "Error: reading load average: unexpected /proc/loadavg content: \"\"\n");
}

}  // namespace
}  // namespace quorix::testing
