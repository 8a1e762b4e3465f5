// The ruleset loaded into the rig server's kernel: the table nft holds after a
// sync, what a refused load leaves behind, and real traffic from the device
// node.
#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/file.h"
#include "core/strings.h"
#include "core/uuid.h"
#include "firewall/firewall.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/sockets.h"

namespace quorix::testing {
namespace {

// nft prints a table its own way: tabs, blank lines between blocks, set
// elements sorted and wrapped over lines, and a lone element of an anonymous
// set without braces. Both sides are brought to one form: trimmed lines,
// wrapped lines joined, the elements of every { } list sorted, lone elements
// of anonymous sets unbraced. Everything else must match line for line.
std::string normalised(std::string_view text) {
  std::vector<std::string> lines;
  bool continued = false;
  for (std::string_view raw : split(text, '\n')) {
    std::string line(trim(raw));
    if (line.empty()) continue;
    if (continued)
      lines.back() += " " + line;
    else
      lines.push_back(line);
    continued = line.back() == ',';
  }
  std::string out;
  for (std::string& line : lines) {
    size_t open = line.find("{ ");
    size_t close = line.find(" }", open);
    if (open != line.npos && close != line.npos) {
      std::vector<std::string> items;
      for (auto item : split(std::string_view(line).substr(open + 2, close - open - 2), ','))
        items.emplace_back(trim(item));
      std::sort(items.begin(), items.end());
      std::string list;
      for (const auto& i : items) list += (list.empty() ? "" : ", ") + i;
      bool anonymous = !startsWith(line, "elements");
      line = line.substr(0, open) + (items.size() == 1 && anonymous ? list : "{ " + list + " }") +
             line.substr(close + 2);
    }
    out += line + "\n";
  }
  return out;
}

class FirewallLive : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string caps = readFile(std::string(std::getenv("QUORIX_RIG_DIR")) + "/caps").value_or("");
    if (caps.find("nft=ok") == std::string::npos)
      GTEST_SKIP() << "nft does not work in the rig's srv node (its caps file says: " << caps
                   << ")";
    migrate();
    dropTable();
    ::unlink(firewall::kRulesetPath);
    defaultLoad_ = firewall::loadRuleset;
  }
  void TearDown() override {
    if (defaultLoad_) firewall::loadRuleset = defaultLoad_;
    dropTable();
    ::unlink(firewall::kRulesetPath);
    DbTest::TearDown();
  }
  static void dropTable() { runProgram({"nft", "delete", "table", "inet", "quorix"}); }

  // The table as the kernel lists it, normalised.
  static std::string kernelTable() {
    RunResult r = runProgram({"nft", "list", "table", "inet", "quorix"});
    if (r.status != 0) return "(no table: " + r.err + ")";
    return normalised(r.out);
  }
  // The ruleset file as the kernel should list it: without the two lines
  // that only make the load idempotent.
  static std::string fileTable() {
    std::string text = readFile(firewall::kRulesetPath).value_or("");
    const std::string head = "table inet quorix\ndelete table inet quorix\n";
    EXPECT_TRUE(startsWith(text, head)) << text;
    return normalised(text.substr(std::min(text.size(), head.size())));
  }
  static std::vector<std::string> leftoverCandidates() {
    glob_t g{};
    std::vector<std::string> out;
    if (::glob((std::string(firewall::kRulesetPath) + ".tmp.*").c_str(), 0, nullptr, &g) == 0)
      out.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    ::globfree(&g);
    return out;
  }

  void addIP(const std::string& ip, const std::string& action, const char* note = nullptr,
             const std::string& createdAt = "2025-01-01 00:00:00") {
    db().exec("INSERT INTO firewall_ips (id, ip, action, note, created_at) VALUES (?, ?, ?, ?, ?)",
              {newUuid(), ip, action,
               note ? store::Param(std::string(note)) : store::Param(nullptr), createdAt});
  }
  void setPort(const std::string& name, bool enabled) {
    db().exec("INSERT INTO firewall_ports (id, name, enabled) VALUES (?, ?, ?)",
              {newUuid(), name, enabled});
  }
  std::string addPackage() {
    std::string id = newUuid();
    db().exec("INSERT INTO packages (id, name) VALUES (?, ?)", {id, id.substr(0, 8)});
    return id;
  }
  std::string addAccount(const std::string& packageId) {
    std::string id = newUuid();
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES (?, ?, ?, 'x', ?)",
        {id, id.substr(0, 8), id + "@example.net",
         packageId.empty() ? store::Param(nullptr) : store::Param(packageId)});
    return id;
  }
  std::string addDevice(const std::string& addr4, const char* addr6, const std::string& accountId,
                        const std::string& state = "enable") {
    std::string id = newUuid();
    std::string key = id + std::string(44 - id.size(), '=');
    db().exec(
        "INSERT INTO devices (id, account_id, name, address, address6, public_key, private_key, "
        "preshared_key, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, accountId.empty() ? store::Param(nullptr) : store::Param(accountId), "dev-" + addr4,
         addr4, addr6 ? store::Param(std::string(addr6)) : store::Param(nullptr), key, key, key,
         state});
    return id;
  }
  void addRule(const std::string& scope, const std::string& scopeId, const std::string& ip,
               const std::string& action) {
    db().exec("INSERT INTO access_rules (id, scope, scope_id, ip, action) VALUES (?, ?, ?, ?, ?)",
              {newUuid(), scope, scopeId, ip, action});
  }

  // A state with something in every part of the table.
  void addEverything() {
    setPort("http", false);
    setPort("wireguard", false);
    setPort("ssh", true);
    setPort("telnet", false);
    addIP("192.0.2.0/24", "allow", "office", "2025-01-01 00:00:01");
    addIP("2001:db8::1", "allow", nullptr, "2025-01-01 00:00:02");
    addIP("203.0.113.7", "deny", nullptr, "2025-01-01 00:00:03");
    addIP("2001:db8:5::/48", "deny", nullptr, "2025-01-01 00:00:04");
    addIP("198.51.100.7", "allow", nullptr, "2025-01-01 00:00:05");
    std::string package = addPackage();
    std::string d1 = addDevice("10.8.0.2", "fd42:42:42::2", addAccount(package));
    std::string d2 = addDevice("10.8.0.3", nullptr, "");
    addRule("package", package, "192.0.2.0/24", "deny");
    addRule("device", d1, "192.0.2.128/25", "deny");
    addRule("device", d1, "2001:db8:7::/48", "allow");
    addRule("device", d2, "198.51.100.10", "allow");
  }

 private:
  std::function<void(const std::string&)> defaultLoad_;
};

TEST_F(FirewallLive, InputsFromTheDatabase) {
  setPort("http", false);
  setPort("ssh", true);
  setPort("telnet", false);
  std::string states;
  for (const auto& p : firewall::listPorts(db()))
    states += std::string(p.name) + (p.enabled ? "+ " : "- ");
  EXPECT_EQ(states, "ssh+ http- https+ admin+ user+ api+ wireguard+ ");

  addIP("192.0.2.1", "deny", "office", "2025-01-01 00:00:00");
  addIP("2001:db8::/32", "allow", nullptr, "2025-03-01 00:00:00");
  addIP("198.51.100.0/24", "allow", "", "2025-02-01 00:00:00");
  std::string ips;
  for (const auto& r : firewall::listIPs(db()))
    ips += r.ip + " " + r.action + " [" + r.note + "]\n";
  EXPECT_EQ(ips, "2001:db8::/32 allow []\n198.51.100.0/24 allow []\n192.0.2.1 deny [office]\n");
}

TEST_F(FirewallLive, DeviceFiltersFromTheDatabase) {
  std::string package = addPackage();
  std::string withPackage = addAccount(package), withoutPackage = addAccount("");
  // Numeric address order: 10.8.0.10 after 10.8.0.9.
  std::string d10 = addDevice("10.8.0.10", "fd42:42:42::10", withPackage);
  std::string d9 = addDevice("10.8.0.9", nullptr, withPackage);
  std::string off = addDevice("10.8.0.4", "fd42:42:42::4", withPackage, "disable");
  std::string bare = addDevice("10.8.0.5", "fd42:42:42::5", "");
  std::string plain = addDevice("10.8.0.6", "fd42:42:42::6", withoutPackage);
  addRule("package", package, "192.0.2.0/24", "deny");
  addRule("device", d10, "198.51.100.0/24", "allow");
  addRule("device", off, "203.0.113.0/24", "deny");
  addRule("device", bare, "not an address", "deny");
  addRule("device", plain, "2001:db8::/32", "deny");

  auto forward = [&] {
    std::string text = firewall::renderRuleset({}, {}, firewall::loadDeviceFilters(db()));
    size_t at = text.find("  chain forward {\n");
    return at == text.npos ? "" : text.substr(at, text.find("  }\n", at) + 4 - at);
  };
  const std::string six =
      "    iifname \"wg0\" ip6 saddr fd42:42:42::6 ip6 daddr { 2001:db8::/32 } drop\n";
  const std::string nine = "    iifname \"wg0\" ip saddr 10.8.0.9 ip daddr { 192.0.2.0/24 } drop\n";
  const std::string ten =
      "    iifname \"wg0\" ip saddr 10.8.0.10 ip daddr { 192.0.2.0/24 } drop\n"
      "    iifname \"wg0\" ip saddr 10.8.0.10 ip daddr != { 198.51.100.0/24, 1.0.0.1, 1.1.1.1 } "
      "drop\n"
      "    iifname \"wg0\" ip6 saddr fd42:42:42::10 ip6 daddr != { 2606:4700:4700::1001, "
      "2606:4700:4700::1111 } drop\n";
  const std::string head =
      "  chain forward {\n    type filter hook forward priority filter; policy accept;\n";
  EXPECT_EQ(forward(), head + six + nine + ten + "  }\n");

  db().exec("UPDATE devices SET state = 'disable' WHERE id = ?", {d9});
  EXPECT_EQ(forward(), head + six + ten + "  }\n");
  db().exec("UPDATE devices SET state = 'enable' WHERE id = ?", {d9});
  EXPECT_EQ(forward(), head + six + nine + ten + "  }\n");
}

// One query per device would make every reload slower as the server grows.
TEST_F(FirewallLive, DeviceFiltersTakeAFixedNumberOfQueries) {
  auto statements = [&] {
    auto before = db().query("SHOW SESSION STATUS LIKE 'Questions'").rows.at(0).at(1);
    firewall::loadDeviceFilters(db());
    auto after = db().query("SHOW SESSION STATUS LIKE 'Questions'").rows.at(0).at(1);
    return std::stoll(after.value()) - std::stoll(before.value());
  };
  std::string package = addPackage();
  addRule("package", package, "192.0.2.0/24", "deny");
  addDevice("10.8.0.2", "fd42:42:42::2", addAccount(package));
  long long one = statements();
  for (int host = 3; host < 13; host++) {
    std::string id = addDevice("10.8.0." + std::to_string(host), nullptr, addAccount(package));
    addRule("device", id, "203.0.113." + std::to_string(host), "deny");
  }
  EXPECT_EQ(statements(), one);
}

TEST_F(FirewallLive, LoadedTableMatchesTheFile) {
  addEverything();
  firewall::sync(db());

  std::string file = readFile(firewall::kRulesetPath).value_or("");
  EXPECT_EQ(file, firewall::renderRuleset(firewall::listPorts(db()), firewall::listIPs(db()),
                                          firewall::loadDeviceFilters(db())));
  struct stat st {};
  ASSERT_EQ(::stat(firewall::kRulesetPath, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(kernelTable(), fileTable());
  // Spot checks, so the comparison cannot pass on two empty texts.
  std::string kernel = kernelTable();
  for (const char* line :
       {"elements = { 192.0.2.0/24, 198.51.100.7 }\n", "tcp dport 80 drop\n",
        "udp dport 51820 drop\n", "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr 192.0.2.0/24 drop\n",
        "ip6 saddr fd42:42:42::/64 oifname != \"wg0\" masquerade\n"})
    EXPECT_NE(kernel.find(line), std::string::npos) << line << kernel;
  EXPECT_EQ(leftoverCandidates(), std::vector<std::string>{});

  // A second load replaces the table rather than adding to it.
  db().exec("DELETE FROM firewall_ports");
  db().exec("DELETE FROM access_rules");
  firewall::sync(db());
  EXPECT_EQ(kernelTable(), fileTable());
  EXPECT_EQ(kernelTable().find("dport"), std::string::npos);
  EXPECT_EQ(kernelTable().find("chain forward"), std::string::npos);
}

// nft refuses a set whose intervals overlap; the stored list may still hold
// such entries (old data, two additions racing past the overlap check).
TEST_F(FirewallLive, OverlappingGlobalEntriesStillLoad) {
  addIP("10.0.0.0/8", "allow");
  addIP("10.1.2.3", "allow");
  addIP("10.1.0.0/16", "allow");
  addIP("2001:db8::/32", "deny");
  addIP("2001:db8:1::1", "deny");
  addIP("10.1.2.3/32", "deny");
  firewall::sync(db());
  std::string kernel = kernelTable();
  EXPECT_NE(kernel.find("elements = { 10.0.0.0/8 }\n"), std::string::npos) << kernel;
  EXPECT_NE(kernel.find("elements = { 2001:db8::/32 }\n"), std::string::npos) << kernel;
  EXPECT_NE(kernel.find("elements = { 10.1.2.3 }\n"), std::string::npos) << kernel;
}

TEST_F(FirewallLive, RefusedLoadKeepsTheFileAndTheTable) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> load;
    std::string wantPrefix;
    bool fromNft;
  } cases[] = {
      {"injected failure", [](const std::string&) { throw firewall::Error("injected"); },
       "injected", false},
      // The real nft on a text it refuses: the default's error format, and
      // nft's all-or-nothing load.
      {"nft refuses the text",
       [load = firewall::loadRuleset](const std::string& path) {
         std::ofstream(path, std::ios::app) << "this is not nft\n";
         load(path);
       },
       "nft -f " + std::string(firewall::kRulesetPath) + ".tmp.", true},
  };
  addEverything();
  firewall::sync(db());
  const std::string goodFile = readFile(firewall::kRulesetPath).value_or("");
  const std::string goodTable = kernelTable();
  const auto defaultLoad = firewall::loadRuleset;
  addIP("198.51.100.99", "deny");
  db().exec("DELETE FROM firewall_ports");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firewall::loadRuleset = c.load;
    try {
      firewall::sync(db());
      ADD_FAILURE() << "sync succeeded";
    } catch (const firewall::Error& e) {
      std::string msg = e.what();
      EXPECT_TRUE(startsWith(msg, c.wantPrefix)) << msg;
      if (c.fromNft) {
        EXPECT_NE(msg.find(": exit status 1: "), std::string::npos) << msg;
        EXPECT_NE(msg.find("this is not nft"), std::string::npos) << msg;
      }
    }
    EXPECT_EQ(readFile(firewall::kRulesetPath).value_or(""), goodFile);
    EXPECT_EQ(kernelTable(), goodTable);
    EXPECT_EQ(leftoverCandidates(), std::vector<std::string>{});
  }
  // The next good load brings the change.
  firewall::loadRuleset = defaultLoad;
  firewall::sync(db());
  EXPECT_NE(kernelTable().find("198.51.100.99"), std::string::npos);
  EXPECT_EQ(kernelTable(), fileTable());
}

TEST_F(FirewallLive, DatabaseErrorLoadsNothing) {
  addEverything();
  firewall::sync(db());
  const std::string goodTable = kernelTable();
  int loads = 0;
  firewall::loadRuleset = [&](const std::string&) { loads++; };
  db().exec("DROP TABLE access_rules");
  EXPECT_THROW(firewall::sync(db()), store::DbError);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(kernelTable(), goodTable);
  EXPECT_EQ(kernelTable(), fileTable());
  EXPECT_EQ(leftoverCandidates(), std::vector<std::string>{});
}

TEST_F(FirewallLive, UnwritableDirectoryLoadsNothing) {
  addEverything();
  firewall::sync(db());
  const std::string goodTable = kernelTable();
  // Only this test process sees the read-only /etc (its mounts are private).
  ASSERT_EQ(::mount("/etc", "/etc", nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, "/etc", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  int loads = 0;
  firewall::loadRuleset = [&](const std::string&) { loads++; };
  db().exec("DELETE FROM firewall_ports");
  try {
    firewall::sync(db());
    ADD_FAILURE() << "sync succeeded";
  } catch (const firewall::Error& e) {
    EXPECT_EQ(std::string(e.what()), "writing /etc/nftables-quorix.conf: Read-only file system");
  }
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(kernelTable(), goodTable);
  ::umount("/etc");
}

// Connections from the device node (cli, 10.99.0.2) to a port of the server
// (srv, 10.99.0.1), and from the server to itself, under each input filter.
TEST_F(FirewallLive, InputFilterOnRealTraffic) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> ips;
    bool httpClosed;
    bool cliGetsIn;
  } cases[] = {
      {"nothing listed", {}, false, true},
      {"cli denied", {{"10.99.0.2", "deny"}}, false, false},
      {"another host denied", {{"10.99.0.3", "deny"}}, false, true},
      {"deny wins inside an allowed block",
       {{"10.99.0.0/24", "allow"}, {"10.99.0.2", "deny"}},
       false,
       false},
      {"closed known port", {}, true, false},
      {"allow list reaches a closed port", {{"10.99.0.2", "allow"}}, true, true},
      {"loopback before any deny",
       {{"10.99.0.0/24", "deny"}, {"127.0.0.0/8", "deny"}},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec("DELETE FROM firewall_ips");
    db().exec("DELETE FROM firewall_ports");
    for (const auto& [ip, action] : c.ips) addIP(ip, action);
    if (c.httpClosed) setPort("http", false);
    firewall::sync(db());
    UniqueFd listener = listenOn("10.99.0.1", 80);
    EXPECT_EQ(connects(socketInNode("cli"), "10.99.0.1", 80, 1000), c.cliGetsIn);
    UniqueFd local(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    EXPECT_TRUE(connects(local, "10.99.0.1", 80, 1000));
  }
}

}  // namespace
}  // namespace quorix::testing
