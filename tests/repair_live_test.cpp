// The live system returns to the database after commands are killed at
// random moments (the broker's time limit, the OOM killer and a reboot do
// the same): one `wireguard collect` brings wg0, wg0.conf and the ruleset
// back, and a second one finds nothing left to do.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "core/file.h"
#include "core/process.h"
#include "firewall/firewall.h"
#include "support/live.h"
#include "wireguard/wireguard.h"

namespace quorix::testing {
namespace {

// Runs quorix with `args` in a process group of its own and kills it with
// SIGKILL after `delay`; then waits, without touching them, for the tools it
// started to finish, as they would on the server.
void runKilled(const std::vector<std::string>& args, std::chrono::milliseconds delay) {
  std::vector<std::string> argv = {QUORIX_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c;
  for (std::string& a : argv) c.push_back(a.data());
  c.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(c[0], c.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::setpgid(pid, pid);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  for (int i = 0; i < 500 && ::kill(-pid, 0) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class Repair : public LiveNetwork {
 protected:
  static constexpr int kRuns = 3;  // kills per command

  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db().exec(
        "INSERT INTO packages (id, name, max_devices, down_kbps, up_kbps) VALUES"
        " ('p1', 'basic', 100, 0, 0)");
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES"
        " ('a1', 'alice', 'a@x', '-', 'p1')");
  }
  void account(const std::string& name) {
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES"
        " (?, ?, ?, '-', 'p1')",
        {"id-" + name, name, name + "@x"});
  }
  void device(const std::string& name, const std::string& owner = "alice") {
    ok({"device", "create", "--name=" + name, "--account=" + owner});
  }

  // The rendered texts the live system must hold.
  std::string renderedConfig() {
    return wireguard::renderServerConfig(wireguard::serverKey(), wireguard::listDevices(db()),
                                         wireguard::ipv6Available());
  }
  // The table as nft lists it after loading the ruleset file into an empty
  // network namespace: the listing the server's table must equal.
  std::string tableOfTheFile() {
    RunResult r = runProgram(
        {"unshare", "-n", "sh", "-c",
         std::string("nft -f ") + firewall::kRulesetPath + " && nft list table inet quorix"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // "key allowed-ips" of wg0's peers and of the enabled devices.
  std::set<std::string> livePeers() {
    std::set<std::string> out;
    for (auto& [key, fields] : peers()) {
      std::string v4 = fields[0].substr(0, fields[0].find(','));
      out.insert(key + " " + v4);
    }
    return out;
  }
  std::set<std::string> enabledDevices() {
    std::set<std::string> out;
    for (const auto& row :
         db().query("SELECT public_key, address FROM devices WHERE state = 'enable'").rows)
      out.insert(*row[0] + " " + *row[1] + "/32");
    return out;
  }

  // Every tool of the program, recorded in `log` before it runs.
  void recordTools(const std::string& log) {
    std::map<std::string, std::string> real;
    for (const char* tool : {"wg", "wg-quick", "nft", "tc", "ip", "systemctl"})
      real[tool] = proc::findTool(tool);
    ASSERT_EQ(::mount("tmpfs", "/usr/local/sbin", "tmpfs", 0, "mode=0755"), 0);
    for (const auto& [tool, path] : real)
      if (!path.empty())
        writeFile("/usr/local/sbin/" + tool,
                  "#!/bin/sh\necho \"" + tool + " $*\" >>" + log + "\nexec " + path + " \"$@\"\n",
                  0755);
  }
};

TEST_F(Repair, KilledCommandsLeaveNothingThatOneCollectionDoesNotBringBack) {
  const unsigned seed = std::getenv("QUORIX_TEST_SEED")
                            ? static_cast<unsigned>(std::stoul(std::getenv("QUORIX_TEST_SEED")))
                            : std::random_device{}();
  std::cout << "kill moments: seed " << seed << " (QUORIX_TEST_SEED repeats them)" << std::endl;
  std::mt19937 random(seed);

  // A device of the cli node that will be deleted behind wg0's back.
  device("victim");
  tunnel("cli", "victim");
  ASSERT_TRUE(ping("cli", "10.8.0.1"));

  // Caps need a kernel that can build them; when it cannot, the caps' step
  // is left out rather than counted as repaired.
  RunResult capped = quorix(
      {"--output=json", "package", "set", "--name=basic", "--down-kbps=8000", "--up-kbps=4000"});
  const bool caps = capped.status == 0;
  if (!caps) {
    std::cout << "skipping `package set` with caps: this kernel cannot build them: " << capped.out
              << std::endl;
    ok({"package", "set", "--name=basic", "--down-kbps=0", "--up-kbps=0"});
  }

  struct Step {
    std::string name;
    std::function<void(int)> prepare;  // run whole, before any kill
    std::function<std::vector<std::string>(int)> command;
  };
  auto n = [](const char* prefix, int i) { return prefix + std::to_string(i); };
  std::vector<Step> steps = {
      {"device create", nullptr,
       [&](int i) {
         return std::vector<std::string>{"device", "create", "--name=" + n("new", i),
                                         "--account=alice"};
       }},
      {"device delete", [&](int i) { device(n("old", i)); },
       [&](int i) {
         return std::vector<std::string>{"device", "delete", "--name=" + n("old", i)};
       }},
      {"device disable", [&](int i) { device(n("on", i)); },
       [&](int i) {
         return std::vector<std::string>{"device", "disable", "--name=" + n("on", i)};
       }},
      {"device enable",
       [&](int i) {
         device(n("off", i));
         ok({"device", "disable", "--name=" + n("off", i)});
       },
       [&](int i) {
         return std::vector<std::string>{"device", "enable", "--name=" + n("off", i)};
       }},
      {"device rename", [&](int i) { device(n("named", i)); },
       [&](int i) {
         return std::vector<std::string>{"device", "rename", "--name=" + n("named", i),
                                         "--to=" + n("renamed", i)};
       }},
      {"package set", nullptr,
       [&](int i) {
         return std::vector<std::string>{"package", "set", "--name=basic",
                                         "--down-kbps=" + std::to_string(1000 + i),
                                         "--up-kbps=" + std::to_string(500 + i)};
       }},
      {"account delete",
       [&](int i) {
         account(n("bob", i));
         device(n("bobs", i), n("bob", i));
       },
       [&](int i) {
         return std::vector<std::string>{"account", "delete", "--username=" + n("bob", i)};
       }},
      {"access add", [&](int i) { device(n("ruled", i)); },
       [&](int i) {
         return std::vector<std::string>{"access", "add", "--device=" + n("ruled", i),
                                         "--ip=198.51.100." + std::to_string(i + 1),
                                         "--action=deny"};
       }},
  };
  if (!caps) std::erase_if(steps, [](const Step& s) { return s.name == "package set"; });
  for (const Step& s : steps)
    for (int i = 0; s.prepare && i < kRuns; i++) s.prepare(i);

  std::uniform_int_distribution<int> moment(0, 90);
  for (const Step& s : steps)
    for (int i = 0; i < kRuns; i++) {
      std::chrono::milliseconds at(moment(random));
      std::cout << s.name << " killed at " << at.count() << " ms" << std::endl;
      runKilled(s.command(i), at);
    }

  // The worst moments, made sure of: the victim's row is gone and a rule
  // is added (as after kills right behind the commit), while the victim's
  // tunnel still works and the kernel lacks the rule.
  db().exec("DELETE FROM devices WHERE name = 'victim'");
  db().exec(
      "INSERT INTO access_rules (id, scope, scope_id, ip, action)"
      " SELECT 'r-late', 'device', id, '203.0.113.0/24', 'deny' FROM devices WHERE name = "
      "'ruled0'");
  if (!ping("cli", "10.8.0.1")) {
    inNode("cli", {"wg-quick", "down", "wg0"});
    inNode("cli", {"wg-quick", "up", "wg0"});
  }
  ASSERT_TRUE(ping("cli", "10.8.0.1"))
      << "the victim's tunnel should still be up\n"
      << runProgram({"wg", "show", "wg0", "dump"}).out << inNode("cli", {"wg", "show"}).out;

  RunResult first = quorix({"wireguard", "collect"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.substr(0, first.out.find('\n')),
            "live state differed from the database: re-applied");
  EXPECT_EQ(livePeers(), enabledDevices());
  EXPECT_EQ(readFile(wireguard::kConfigPath), renderedConfig());
  EXPECT_EQ(readFile(firewall::kRulesetPath), firewall::currentRuleset(db()));
  EXPECT_EQ(runProgram({"nft", "list", "table", "inet", "quorix"}).out, tableOfTheFile());
  EXPECT_FALSE(ping("cli", "10.8.0.1")) << "the deleted device's tunnel still passes traffic";
  EXPECT_NE(readFile(firewall::kRulesetPath).value_or("").find("203.0.113.0/24"),
            std::string::npos);
  EXPECT_EQ(
      text("SELECT action, target FROM audit_log WHERE action LIKE '%.repair' ORDER BY id"),
      std::string("wireguard.repair\twg0\nfirewall.repair\t") + firewall::kRulesetPath + "\n");

  // Nothing left to do: the one reading of wg0 and the caps' look, no
  // change and no new journal row.
  const std::string log = "/run/quorix/tools.log";
  recordTools(log);
  const std::string audited = text("SELECT COUNT(*) FROM audit_log");
  RunResult second = quorix({"wireguard", "collect"});
  ::umount("/usr/local/sbin");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("re-applied"), std::string::npos) << second.out;
  // Readings only: the one dump, and the caps' look at wg0 (which rebuilds
  // nothing when the first collection left the caps in place).
  int dumps = 0;
  const std::string calls = readFile(log).value_or("");
  for (std::string_view call : split(trim(calls), '\n')) {
    dumps += call == "wg show wg0 dump";
    EXPECT_TRUE(call == "wg show wg0 dump" || startsWith(call, "ip link show ") ||
                (startsWith(call, "tc ") &&
                 (std::string(call) + " ").find(" show ") != std::string::npos &&
                 call.find("batch") == std::string_view::npos))
        << call;
  }
  EXPECT_EQ(dumps, 1);
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), audited);
}

}  // namespace
}  // namespace quorix::testing
