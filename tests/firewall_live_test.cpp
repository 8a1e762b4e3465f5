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
#include <nlohmann/json.hpp>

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
    // Blank lines carry no meaning in either text. Skipping them also keeps line.back() below from
    // being read on an empty string.
    if (line.empty()) continue;
    if (continued)
      lines.back() += " " + line;
    else
      lines.push_back(line);
    continued = line.back() == ',';
  }
  std::string out;
  for (std::string& line : lines) {
    // Only the first "{ " on a line, and the first " }" after it, is treated as a list. Block
    // openers such as "chain input {" end in a bare brace once trimmed, so they never match.
    size_t open = line.find("{ ");
    size_t close = line.find(" }", open);
    if (open != line.npos && close != line.npos) {
      std::vector<std::string> items;
      // The text between the braces, split at commas and trimmed, so a wrapped list and an
      // unwrapped one give the same items.
      for (auto item : split(std::string_view(line).substr(open + 2, close - open - 2), ','))
        items.emplace_back(trim(item));
      std::sort(items.begin(), items.end());
      std::string list;
      for (const auto& i : items) list += (list.empty() ? "" : ", ") + i;
      bool anonymous = !startsWith(line, "elements");
      // close + 2 skips the " }", so the rest of the rule, such as " drop", follows the rebuilt
      // list.
      line = line.substr(0, open) + (items.size() == 1 && anonymous ? list : "{ " + list + " }") +
             line.substr(close + 2);
    }
    out += line + "\n";
  }
  return out;
}

// Fixture for tests that need both the database and the rig server's nft. Each test starts with
// migrated tables, no quorix table in the kernel and no ruleset file, and ends the same way.
class FirewallLive : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // If the database fixture skipped or failed, the rig checks and cleanup below would only add
    // noise.
    if (IsSkipped() || HasFatalFailure()) return;
    // A missing caps file reads as empty, which leads to the skip below with an empty quote.
    std::string caps = readFile(std::string(std::getenv("QUORIX_RIG_DIR")) + "/caps").value_or("");
    if (caps.find("nft=ok") == std::string::npos)
      GTEST_SKIP() << "nft does not work in the rig's srv node (its caps file says: " << caps
                   << ")";
    migrate();
    // Clearing the kernel table and the file first means a test never sees state left by an
    // earlier one.
    dropTable();
    ::unlink(firewall::kRulesetPath);
    // Kept so that tests which swap the load hook for a stub or a wrapper get the default back in
    // TearDown.
    defaultLoad_ = firewall::loadRuleset;
  }
  void TearDown() override {
    // Empty when SetUp returned before saving it; in that case the hook is left alone.
    if (defaultLoad_) firewall::loadRuleset = defaultLoad_;
    dropTable();
    ::unlink(firewall::kRulesetPath);
    DbTest::TearDown();
  }
  // nft exits non-zero when there is no table to delete. The result is ignored, since either way
  // no table is left.
  static void dropTable() { runProgram({"nft", "delete", "table", "inet", "quorix"}); }

  // The table as the kernel lists it, normalised.
  static std::string kernelTable() {
    RunResult r = runProgram({"nft", "list", "table", "inet", "quorix"});
    // A failed listing becomes a text carrying nft's error. An assertion against it then fails and
    // shows why, instead of comparing two empty strings.
    if (r.status != 0) return "(no table: " + r.err + ")";
    return normalised(r.out);
  }
  // The ruleset file as the kernel should list it: without the two lines
  // that only make the load idempotent.
  static std::string fileTable() {
    // A missing file reads as empty, which then fails the prefix check below.
    std::string text = readFile(firewall::kRulesetPath).value_or("");
    const std::string head = "table inet quorix\ndelete table inet quorix\n";
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
    // returning void.
    EXPECT_TRUE(startsWith(text, head)) << text;
    // std::min keeps substr from throwing when the file is shorter than the two head lines.
    return normalised(text.substr(std::min(text.size(), head.size())));
  }
  // Lists paths next to the ruleset file that carry the ".tmp." suffix. Every test expects none to
  // remain after a sync, whether the sync loaded or was refused.
  static std::vector<std::string> leftoverCandidates() {
    glob_t g{};
    std::vector<std::string> out;
    // glob returns non-zero when nothing matches, which leaves the list empty.
    if (::glob((std::string(firewall::kRulesetPath) + ".tmp.*").c_str(), 0, nullptr, &g) == 0)
      out.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    ::globfree(&g);
    return out;
  }

  // Inserts one global rule straight into the table, with no canonicalising or overlap check, so
  // tests can store texts the commands would refuse. created_at decides the newest-first order
  // that listIPs returns.
  void addIP(const std::string& ip, const std::string& action, const char* note = nullptr,
             const std::string& createdAt = "2025-01-01 00:00:00") {
    db().exec("INSERT INTO firewall_ips (id, ip, action, note, created_at) VALUES (?, ?, ?, ?, ?)",
              {newUuid(), ip, action,
               note ? store::Param(std::string(note)) : store::Param(nullptr), createdAt});
  }
  // Stores an explicit state for a port name. A name that is not a known port, such as telnet, is
  // stored but never listed (see InputsFromTheDatabase).
  void setPort(const std::string& name, bool enabled) {
    db().exec("INSERT INTO firewall_ports (id, name, enabled) VALUES (?, ?, ?)",
              {newUuid(), name, enabled});
  }
  // The package name is taken from the first eight characters of its id.
  std::string addPackage() {
    std::string id = newUuid();
    db().exec("INSERT INTO packages (id, name) VALUES (?, ?)", {id, id.substr(0, 8)});
    return id;
  }
  // An empty packageId stores NULL, for an account with no package.
  std::string addAccount(const std::string& packageId) {
    std::string id = newUuid();
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES (?, ?, ?, 'x', ?)",
        {id, id.substr(0, 8), id + "@example.net",
         packageId.empty() ? store::Param(nullptr) : store::Param(packageId)});
    return id;
  }
  // An empty accountId stores NULL, and a null addr6 leaves the device without an IPv6 address.
  // state is the text stored in the devices row: "enable" by default, "disable" for the
  // switched-off devices in these tests.
  std::string addDevice(const std::string& addr4, const char* addr6, const std::string& accountId,
                        const std::string& state = "enable") {
    std::string id = newUuid();
    // All three key columns get the same value: the id padded with '=' to 44 characters.
    std::string key = id + std::string(44 - id.size(), '=');
    db().exec(
        "INSERT INTO devices (id, account_id, name, address, address6, public_key, private_key, "
        "preshared_key, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, accountId.empty() ? store::Param(nullptr) : store::Param(accountId), "dev-" + addr4,
         addr4, addr6 ? store::Param(std::string(addr6)) : store::Param(nullptr), key, key, key,
         state});
    return id;
  }
  // scopeId is stored as given, so a rule may name a device or package that does not exist.
  void addRule(const std::string& scope, const std::string& scopeId, const std::string& ip,
               const std::string& action) {
    db().exec("INSERT INTO access_rules (id, scope, scope_id, ip, action) VALUES (?, ?, ?, ?, ?)",
              {newUuid(), scope, scopeId, ip, action});
  }

  // A state with something in every part of the table.
  void addEverything() {
    // http and wireguard closed give one tcp and one udp drop line. ssh is stored open, and telnet
    // is not a known port.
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
    // d1 belongs to an account on the package and has an IPv6 address, so it gets the package deny
    // plus its own rules in both families. d2 has no account and only its own allow.
    std::string d1 = addDevice("10.8.0.2", "fd42:42:42::2", addAccount(package));
    std::string d2 = addDevice("10.8.0.3", nullptr, "");
    addRule("package", package, "192.0.2.0/24", "deny");
    addRule("device", d1, "192.0.2.128/25", "deny");
    addRule("device", d1, "2001:db8:7::/48", "allow");
    addRule("device", d2, "198.51.100.10", "allow");
  }

 private:
  // The load hook as it stood at SetUp.
  std::function<void(const std::string&)> defaultLoad_;
};

TEST_F(FirewallLive, InputsFromTheDatabase) {
  setPort("http", false);
  setPort("ssh", true);
  setPort("telnet", false);
  std::string states;
  // listPorts gives every known port in its fixed order, ssh first. A port takes its stored state
  // where a row exists and is enabled where none does; telnet has a row but is not known, so it is
  // left out.
  for (const auto& p : firewall::listPorts(db()))
    states += std::string(p.name) + (p.enabled ? "+ " : "- ");
  EXPECT_EQ(states, "ssh+ http- https+ admin+ user+ api+ wireguard+ ");

  addIP("192.0.2.1", "deny", "office", "2025-01-01 00:00:00");
  addIP("2001:db8::/32", "allow", nullptr, "2025-03-01 00:00:00");
  addIP("198.51.100.0/24", "allow", "", "2025-02-01 00:00:00");
  std::string ips;
  // Rules come newest first by created_at, so March precedes February and January whatever the
  // insertion order. An empty note and a NULL note both come back as an empty string.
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

  // Renders only the device filters and cuts the text from the forward chain's header to its
  // closing "  }" line inclusive. Returns "" when there is no such chain.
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

  // Filters are read afresh on each call. Switching the device off drops its line, and switching
  // it back restores the line in the same place.
  db().exec("UPDATE devices SET state = 'disable' WHERE id = ?", {d9});
  EXPECT_EQ(forward(), head + six + ten + "  }\n");
  db().exec("UPDATE devices SET state = 'enable' WHERE id = ?", {d9});
  EXPECT_EQ(forward(), head + six + nine + ten + "  }\n");
}

// One query per device would make every reload slower as the server grows.
TEST_F(FirewallLive, DeviceFiltersTakeAFixedNumberOfQueries) {
  // Counts statements through the server's Questions session counter. The SHOW statements add the
  // same amount to both readings, so any growth between measurements comes from loadDeviceFilters.
  auto statements = [&] {
    auto before = db().query("SHOW SESSION STATUS LIKE 'Questions'").rows.at(0).at(1);
    firewall::loadDeviceFilters(db());
    auto after = db().query("SHOW SESSION STATUS LIKE 'Questions'").rows.at(0).at(1);
    return std::stoll(after.value()) - std::stoll(before.value());
  };
  std::string package = addPackage();
  addRule("package", package, "192.0.2.0/24", "deny");
  addDevice("10.8.0.2", "fd42:42:42::2", addAccount(package));
  // Measured with a single device on the package.
  long long one = statements();
  // Ten more devices, each with its own account and its own device rule, on top of the shared
  // package rule.
  for (int host = 3; host < 13; host++) {
    std::string id = addDevice("10.8.0." + std::to_string(host), nullptr, addAccount(package));
    addRule("device", id, "203.0.113." + std::to_string(host), "deny");
  }
  // Eleven devices must cost the same number of statements as one.
  EXPECT_EQ(statements(), one);
}

TEST_F(FirewallLive, LoadedTableMatchesTheFile) {
  addEverything();
  firewall::sync(db());

  std::string file = readFile(firewall::kRulesetPath).value_or("");
  // The written file is exactly what renderRuleset makes from the same three inputs read again.
  EXPECT_EQ(file, firewall::renderRuleset(firewall::listPorts(db()), firewall::listIPs(db()),
                                          firewall::loadDeviceFilters(db())));
  struct stat st {};
  ASSERT_EQ(::stat(firewall::kRulesetPath, &st), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Once both sides are normalised, nft's listing of the loaded table matches the file line for
  // line.
  EXPECT_EQ(kernelTable(), fileTable());
  // Spot checks, so the comparison cannot pass on two empty texts.
  std::string kernel = kernelTable();
  // Each line is in normalised form: the allow4 set sorted, the closed http and wireguard ports,
  // d1's package deny with its lone anonymous element unbraced, and the IPv6 masquerade rule.
  for (const char* line :
       {"elements = { 192.0.2.0/24, 198.51.100.7 }\n", "tcp dport 80 drop\n",
        "udp dport 51820 drop\n", "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr 192.0.2.0/24 drop\n",
        "ip6 saddr fd42:42:42::/64 oifname != \"wg0\" masquerade\n"})
    EXPECT_NE(kernel.find(line), std::string::npos) << line << kernel;
  // The temporary file written by sync is gone after a good load.
  EXPECT_EQ(leftoverCandidates(), std::vector<std::string>{});

  // A second load replaces the table rather than adding to it.
  db().exec("DELETE FROM firewall_ports");
  // With no port rows every known port is open, and with no access rules no device has a filter.
  // The new table therefore has no dport lines and no forward chain.
  db().exec("DELETE FROM access_rules");
  firewall::sync(db());
  EXPECT_EQ(kernelTable(), fileTable());
  EXPECT_EQ(kernelTable().find("dport"), std::string::npos);
  EXPECT_EQ(kernelTable().find("chain forward"), std::string::npos);
}

// nft refuses a set whose intervals overlap; the stored list may still hold
// such entries (old data, two additions racing past the overlap check).
TEST_F(FirewallLive, OverlappingGlobalEntriesStillLoad) {
  // Three nested IPv4 allows and two nested IPv6 denies, stored directly because the commands
  // would refuse the overlap. Rendering keeps only the widest block of each set.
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
  // Each case replaces the load hook. wantPrefix is how the error message must start, and fromNft
  // asks for the checks on nft's own output.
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
         // The path handed to the hook is the temporary file, as wantPrefix shows. Appending a
         // line nft cannot parse and then running the default hook makes the real nft refuse the
         // load.
         std::ofstream(path, std::ios::app) << "this is not nft\n";
         load(path);
       },
       "nft -f " + std::string(firewall::kRulesetPath) + ".tmp.", true},
  };
  // A first good load gives the file and table that each refusal must leave untouched.
  addEverything();
  firewall::sync(db());
  const std::string goodFile = readFile(firewall::kRulesetPath).value_or("");
  const std::string goodTable = kernelTable();
  const auto defaultLoad = firewall::loadRuleset;
  // Changes that a successful sync would carry: a new deny entry, and every port back to open.
  addIP("198.51.100.99", "deny");
  db().exec("DELETE FROM firewall_ports");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook is a shared global. The fixture's TearDown puts the default back even if a case
    // fails partway.
    firewall::loadRuleset = c.load;
    try {
      firewall::sync(db());
      // Reached only when sync returned normally, which both cases must prevent.
      ADD_FAILURE() << "sync succeeded";
    } catch (const firewall::Error& e) {
      std::string msg = e.what();
      EXPECT_TRUE(startsWith(msg, c.wantPrefix)) << msg;
      if (c.fromNft) {
        // The default hook's message carries nft's exit status and its error text, which quotes
        // the refused line.
        EXPECT_NE(msg.find(": exit status 1: "), std::string::npos) << msg;
        EXPECT_NE(msg.find("this is not nft"), std::string::npos) << msg;
      }
    }
    // After a refusal the old file is still in place, the kernel table is unchanged because nft
    // loaded nothing of the bad text, and the temporary file is removed.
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
  // A counting stub shows whether sync got as far as loading.
  firewall::loadRuleset = [&](const std::string&) { loads++; };
  // With the table gone, reading the access rules fails, and sync throws the database error
  // without calling the load hook.
  db().exec("DROP TABLE access_rules");
  EXPECT_THROW(firewall::sync(db()), store::DbError);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(kernelTable(), goodTable);
  // The file was not replaced either: it still matches the table of the first sync.
  EXPECT_EQ(kernelTable(), fileTable());
  EXPECT_EQ(leftoverCandidates(), std::vector<std::string>{});
}

TEST_F(FirewallLive, UnwritableDirectoryLoadsNothing) {
  addEverything();
  firewall::sync(db());
  const std::string goodTable = kernelTable();
  // Only this test process sees the read-only /etc (its mounts are private).
  ASSERT_EQ(::mount("/etc", "/etc", nullptr, MS_BIND, nullptr), 0);
  // A read-only flag takes effect on a bind mount only through a remount. That is why /etc is
  // first bound onto itself and then remounted here.
  ASSERT_EQ(::mount(nullptr, "/etc", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  int loads = 0;
  firewall::loadRuleset = [&](const std::string&) { loads++; };
  // A change, so that sync has a new text to write.
  db().exec("DELETE FROM firewall_ports");
  try {
    firewall::sync(db());
    ADD_FAILURE() << "sync succeeded";
  } catch (const firewall::Error& e) {
    // The error names the ruleset path and the system's text for the failed write.
    EXPECT_EQ(std::string(e.what()), "writing /etc/nftables-quorix.conf: Read-only file system");
  }
  // Writing failed before the load hook was reached.
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(kernelTable(), goodTable);
  ::umount("/etc");
}

// Connections from the device node (cli, 10.99.0.2) to a port of the server
// (srv, 10.99.0.1), and from the server to itself, under each input filter.
TEST_F(FirewallLive, InputFilterOnRealTraffic) {
  // httpClosed stores the http port as closed. cliGetsIn says whether cli's connection to port 80
  // is expected to complete.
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
    // Both tables are emptied, so each case starts with no entries and every port open.
    db().exec("DELETE FROM firewall_ips");
    db().exec("DELETE FROM firewall_ports");
    for (const auto& [ip, action] : c.ips) addIP(ip, action);
    if (c.httpClosed) setPort("http", false);
    firewall::sync(db());
    // Held until the end of the case, then closed before the next case listens again.
    UniqueFd listener = listenOn("10.99.0.1", 80);
    EXPECT_EQ(connects(socketInNode("cli"), "10.99.0.1", 80, 1000), c.cliGetsIn);
    // A connection from the server to its own address travels over the loopback interface, so the
    // iif "lo" accept rule must let it in under every case.
    UniqueFd local(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    EXPECT_TRUE(connects(local, "10.99.0.1", 80, 1000));
  }
}

// The firewall commands as the panel runs them: the real binary, the real
// nft, the database they share with this test.
class FirewallCommands : public FirewallLive {
 protected:
  // "ok", or the error's code and key.
  std::string run(std::vector<std::string> args) {
    // Prepends the JSON output flag and the command group, so callers pass only the command and
    // its flags.
    args.insert(args.begin(), {"--output=json", "firewall"});
    // Kept so tests can read the raw output, error text and exit status after a call.
    last_ = quorix(args);
    // Parsed without exceptions, so output that is not JSON does not throw at this step.
    auto j = nlohmann::json::parse(last_.out, nullptr, false);
    // Success needs both the JSON flag and exit status 0.
    if (j.value("success", false) && last_.status == 0) return "ok";
    if (!j.is_object() || !j.contains("errors")) return "unreadable: " + last_.out + last_.err;
    // For example "validation_error name_required"; a missing field shows as "?".
    return j["errors"].value("code", "?") + " " + j["errors"].value("key", "?");
  }
  // In the order the keys were printed.
  nlohmann::ordered_json results(const std::string& resource) {
    // ordered_json keeps keys in the order the command printed them, so dumps compare against that
    // order.
    return nlohmann::ordered_json::parse(last_.out, nullptr, false)["results"][resource];
  }
  // Everything a refused command must leave as it was.
  std::string state() {
    // Joins the rows of both firewall tables and the audit log, the ruleset file and the kernel
    // table, separated by "--" lines. One comparison then covers everything a command could
    // change.
    return text("SELECT ip, action, IFNULL(note, 'NULL') FROM firewall_ips ORDER BY ip") + "--\n" +
           text("SELECT name, enabled FROM firewall_ports ORDER BY name") + "--\n" +
           text("SELECT action, target, detail FROM audit_log ORDER BY id") + "--\n" +
           readFile(firewall::kRulesetPath).value_or("(no file)") + "--\n" + kernelTable();
  }
  // Whether a socket opened in the named node connects to the given port on the server's address.
  bool reaches(const std::string& node, int port) {
    return connects(socketInNode(node), "10.99.0.1", port, 1000);
  }
  RunResult last_;
};

TEST_F(FirewallCommands, ListChangeAndAudit) {
  // portList lists all seven known ports. The first is ssh, with its keys in the order the command
  // prints them.
  EXPECT_EQ(run({"portList"}), "ok");
  nlohmann::ordered_json ports = results("firewall_port");
  ASSERT_EQ(ports.size(), 7u) << last_.out;
  EXPECT_EQ(ports[0].dump(),
            R"({"enabled":true,"name":"ssh","port_end":22,"port_start":22,"protocol":"tcp"})");
  EXPECT_EQ(ports[6]["name"], "wireguard");
  // Without --output=json the command prints a one-line summary.
  EXPECT_EQ(quorix({"firewall", "portList"}).out, "7 known ports\n");

  EXPECT_EQ(run({"ipAdd", "--ip=10.0.0.5/24", "--action=allow", "--note=office"}), "ok");
  nlohmann::ordered_json added = results("firewall_ip").at(0);
  std::string id = added["id"];
  EXPECT_EQ(added.dump(),
            R"({"id":")" + id + R"(","action":"allow","ip":"10.0.0.5/24","note":"office"})");
  RunResult typed = quorix({"firewall", "ipAdd", "--ip=::ffff:192.0.2.1", "--action=deny"});
  EXPECT_EQ(typed.out, "::ffff:192.0.2.1 denied\n") << typed.err;
  // portSet's result holds only the name and the new state.
  EXPECT_EQ(run({"portSet", "--name=http", "--enabled=false"}), "ok");
  EXPECT_EQ(results("firewall_port").dump(), R"([{"enabled":false,"name":"http"}])");
  EXPECT_EQ(quorix({"firewall", "portSet", "--name=https", "--enabled=false"}).out,
            "port \"https\" disabled\n");
  // A bare --enabled counts as true: https ends up stored as 1.
  EXPECT_EQ(run({"portSet", "--name=https", "--enabled"}), "ok");

  EXPECT_EQ(text("SELECT ip, action, IFNULL(note, 'NULL') FROM firewall_ips ORDER BY ip"),
            "10.0.0.0/24\tallow\toffice\n192.0.2.1\tdeny\tNULL\n");
  EXPECT_EQ(text("SELECT name, enabled FROM firewall_ports ORDER BY name"), "http\t0\nhttps\t1\n");
  std::string kernel = kernelTable();
  // A named set keeps braces around a lone element even after normalising.
  EXPECT_NE(kernel.find("elements = { 10.0.0.0/24 }\n"), std::string::npos) << kernel;
  EXPECT_NE(kernel.find("elements = { 192.0.2.1 }\n"), std::string::npos) << kernel;
  EXPECT_NE(kernel.find("tcp dport 80 drop\n"), std::string::npos) << kernel;
  // https was opened again, so no 443 drop remains.
  EXPECT_EQ(kernel.find("dport 443"), std::string::npos) << kernel;
  EXPECT_EQ(kernel, fileTable());

  EXPECT_EQ(run({"ipList"}), "ok");
  EXPECT_EQ(results("firewall_ip").size(), 2u);
  EXPECT_EQ(quorix({"firewall", "ipList"}).out, "2 IP rule(s)\n");
  // Removal reloads the table, so the block leaves the kernel too.
  EXPECT_EQ(quorix({"firewall", "ipRemove", "--id=" + id}).out, "rule removed\n");
  EXPECT_EQ(kernelTable().find("10.0.0.0/24"), std::string::npos);

  // sync brings a change made behind the commands' back, and audits nothing.
  db().exec("DELETE FROM firewall_ports");
  EXPECT_EQ(quorix({"firewall", "sync"}).out, "ruleset synced\n");
  EXPECT_EQ(kernelTable().find("dport"), std::string::npos);
  // Each changing command logged one row. ipAdd records the address as typed, portSet the port
  // name, and ipRemove the rule id with an empty detail.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log ORDER BY id"),
            "firewall.ipAdd\t10.0.0.5/24\tallowed\n"
            "firewall.ipAdd\t::ffff:192.0.2.1\tdenied\n"
            "firewall.portSet\thttp\tdisabled\n"
            "firewall.portSet\thttps\tdisabled\n"
            "firewall.portSet\thttps\tenabled\n"
            "firewall.ipRemove\t" +
                id + "\t\n");
}

TEST_F(FirewallCommands, RefusalsChangeNothing) {
  ASSERT_EQ(run({"ipAdd", "--ip=192.0.2.0/24", "--action=allow"}), "ok");
  ASSERT_EQ(run({"ipAdd", "--ip=203.0.113.7", "--action=deny"}), "ok");
  // Taken after the two good additions. Every refused case must leave it the same byte for byte.
  const std::string before = state();
  const std::string lockOut = "validation_error firewall_would_lock_out_self";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"portSet", "--name="}, "validation_error name_required"},
      {{"portSet", "--enabled=false"}, "validation_error name_required"},
      {{"ipAdd", "--ip=", "--action=deny"}, "validation_error ip_required"},
      {{"ipAdd", "--ip=10.0.0.1", "--action="}, "validation_error action_required"},
      {{"ipRemove", "--id="}, "validation_error id_required"},
      {{"portSet", "--name=telnet", "--enabled=false"}, "not_found port_not_found"},
      {{"ipAdd", "--ip=10.0.0.1", "--action=Allow"}, "validation_error invalid_action"},
      {{"ipAdd", "--ip=fe80::1%eth0", "--action=deny"}, "validation_error invalid_ip"},
      {{"ipAdd", "--ip=192.0.2.7", "--action=allow"}, "validation_error firewall_ip_overlaps"},
      {{"ipAdd", "--ip=192.0.2.0/24", "--action=deny"},
       "validation_error firewall_ip_already_exists"},
      {{"ipAdd", "--ip=203.0.113.7/32", "--action=deny"},
       "validation_error firewall_ip_already_exists"},
      {{"ipAdd", "--ip=10.99.0.0/24", "--action=deny", "--currentIp=10.99.0.2"}, lockOut},
      {{"ipAdd", "--ip=::ffff:10.99.0.2/128", "--action=deny", "--currentIp=10.99.0.2"}, lockOut},
      {{"portSet", "--name=ssh", "--enabled=false"}, lockOut},
      {{"portSet", "--name=admin", "--enabled=false", "--currentIp=10.99.0.2"}, lockOut},
      {{"portSet", "--name=http", "--enabled=maybe"}, "unknown_error unexpected_error"},
      {{"ipRemove", "--id=no-such-rule"}, "not_found firewall_ip_not_found"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(run(c.args), c.want) << last_.out << last_.err;
    // Every refusal exits with status 1.
    EXPECT_EQ(last_.status, 1);
    EXPECT_EQ(state(), before);
  }
}

// Connections from cli (10.99.0.2) and lan (10.99.1.2, routed through srv)
// to listeners on srv, under the lists the commands build.
TEST_F(FirewallCommands, PortAndIPListOnRealTraffic) {
  // Both listeners stay open until the end of the test.
  UniqueFd ssh = listenOn("10.99.0.1", 22), http = listenOn("10.99.0.1", 80);
  ASSERT_EQ(run({"ipAdd", "--ip=10.99.0.0/24", "--action=allow"}), "ok");
  ASSERT_EQ(run({"portSet", "--name=ssh", "--enabled=false", "--currentIp=10.99.0.2"}), "ok");
  EXPECT_TRUE(reaches("cli", 22));
  EXPECT_FALSE(reaches("lan", 22));
  EXPECT_TRUE(reaches("lan", 80));

  // A mapped block is matched against IPv6 sources only: it cannot cut the
  // requester's IPv4 connection, so it is not refused.
  ASSERT_EQ(run({"ipAdd", "--ip=::ffff:10.99.0.0/120", "--action=deny", "--currentIp=10.99.0.2"}),
            "ok");
  EXPECT_TRUE(reaches("cli", 80));

  // No --currentIp is given, so nothing checks for lockout. Deny entries come before allow
  // entries, so cli loses both ports while lan is untouched.
  ASSERT_EQ(run({"ipAdd", "--ip=10.99.0.2", "--action=deny"}), "ok");
  std::string deny = results("firewall_ip").at(0)["id"];
  EXPECT_FALSE(reaches("cli", 80));
  EXPECT_FALSE(reaches("cli", 22));
  EXPECT_TRUE(reaches("lan", 80));

  ASSERT_EQ(run({"ipRemove", "--id=" + deny}), "ok");
  EXPECT_TRUE(reaches("cli", 80));
}

TEST_F(FirewallCommands, IpAddWhoseReloadFailsLeavesNoRow) {
  ASSERT_EQ(run({"ipAdd", "--ip=192.0.2.0/24", "--action=allow"}), "ok");
  const std::string before = state();
  // Only this test process and its children see the read-only /etc.
  ASSERT_EQ(::mount("/etc", "/etc", nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, "/etc", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  // The reload cannot write the ruleset, so the command fails as a system error and reports the
  // write error in its output.
  EXPECT_EQ(run({"ipAdd", "--ip=10.99.0.2", "--action=deny"}),
            "system_error firewall_operation_failed");
  EXPECT_NE(last_.out.find("writing /etc/nftables-quorix.conf: Read-only file system"),
            std::string::npos)
      << last_.out;
  // No row, audit entry, file change or table change survives the failed reload.
  EXPECT_EQ(state(), before);
  ::umount("/etc");
}

}  // namespace
}  // namespace quorix::testing
