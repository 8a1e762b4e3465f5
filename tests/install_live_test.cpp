// tools/install from nothing, inside a real systemd with a network of its
// own (its own MariaDB on 3306, its own wg0 through wireguard-go), joined to
// the cli node by a veth pair: cli's tunnel from the configuration the
// installed server prints proves the server works.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "core/file.h"
#include "core/strings.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/systemd_container.h"
#include "support/webstack.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

constexpr const char* kServer = "10.99.5.1";
constexpr const char* kClient = "10.99.5.2";
constexpr const char* kTunnelServer = "10.8.0.1";

std::string repo() {
  return std::filesystem::canonical(QUORIX_TEST_DATA "/..").string();
}

std::string buildDir() {
  return std::filesystem::path(QUORIX_BINARY).parent_path().string();
}

// A network namespace for the container, joined to cli by a veth pair:
// the server end is eth0 at 10.99.5.1 (its default route via cli), cli's
// end a name of this process's own. Both go when the test ends.
class OwnNetwork {
 public:
  OwnNetwork()
      : name_("quorix-install-" + std::to_string(::getpid())),
        cliEnd_("qi" + std::to_string(::getpid())) {}
  ~OwnNetwork() {
    inNode("cli", {"ip", "link", "del", cliEnd_});
    runProgram({"ip", "netns", "del", name_});
  }
  // "" when it is up, else what failed.
  std::string up() {
    std::string serverEnd = "qs" + std::to_string(::getpid());
    std::vector<std::vector<std::string>> here = {
        {"ip", "netns", "add", name_},
        {"ip", "link", "set", serverEnd, "netns", name_},
        {"ip", "-n", name_, "link", "set", serverEnd, "name", "eth0"},
        {"ip", "-n", name_, "link", "set", "lo", "up"},
        {"ip", "-n", name_, "addr", "add", std::string(kServer) + "/24", "dev", "eth0"},
        {"ip", "-n", name_, "link", "set", "eth0", "up"},
        {"ip", "-n", name_, "route", "add", "default", "via", kClient},
        // The container may not write /proc/sys: forwarding is switched on
        // here, and the installer finds it on.
        {"ip", "netns", "exec", name_, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1",
         "net.ipv6.conf.all.forwarding=1"}};
    std::vector<std::vector<std::string>> cli = {
        {"ip", "link", "add", cliEnd_, "type", "veth", "peer", "name", serverEnd, "netns",
         std::to_string(::getpid())},
        {"ip", "addr", "add", std::string(kClient) + "/24", "dev", cliEnd_},
        {"ip", "link", "set", cliEnd_, "up"}};
    // The pair is made from cli, its far end sent to this process's network.
    RunResult r = runProgram(here[0]);
    if (r.status != 0) return "ip netns add: " + r.err;
    r = inNode("cli", cli[0]);
    if (r.status != 0) return "veth in cli: " + r.err;
    for (size_t i = 1; i < here.size(); i++)
      if ((r = runProgram(here[i])).status != 0) return here[i][3] + ": " + r.err;
    for (size_t i = 1; i < cli.size(); i++)
      if ((r = inNode("cli", cli[i])).status != 0) return cli[i][1] + " in cli: " + r.err;
    return "";
  }
  std::string path() const { return "/run/netns/" + name_; }

 private:
  std::string name_, cliEnd_;
};

class FreshServer : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
    // The container's /usr is the host's, read-only: the packages must be
    // there already, or the installer would have to run apt-get.
    std::string missing;
    for (const std::string& p : runtimePackages())
      if (runProgram({"dpkg-query", "-W", "-f=${db:Status-Abbrev}", p}).out != "ii ")
        missing += " " + p;
    if (!missing.empty())
      GTEST_SKIP() << "run-time packages not installed on this machine:" << missing;
    // From nothing: the node may carry the web apps' system users.
    for (const char* user : {"quorix-admin", "quorix-portal", "quorix-api"})
      runProgram(
          {"sh", "-c", std::string("! getent passwd ") + user + " >/dev/null || userdel " + user});
    std::string why = network.up();
    if (!why.empty()) GTEST_SKIP() << "cannot give the container a network of its own: " << why;
    std::filesystem::create_directories(kShare);
    ContainerOptions options;
    options.netns = network.path();
    options.binary = false;
    options.readOnlyBinds = {repo() + "/tools", repo() + "/webapp", buildDir()};
    // /usr is read-only in there: the manual and completions go to a
    // /usr/local/share of the test's own.
    options.binds = {std::string(kShare) + ":/usr/local/share"};
    container = std::make_unique<SystemdContainer>(options);
    why = container->boot();
    if (!why.empty()) GTEST_SKIP() << "cannot boot systemd in a container here: " << why;
  }
  void TearDown() override {
    if (tunnelUp) inNode("cli", {"wg-quick", "down", tunnelConf()});
    inNode("cli", {"rm", "-f", tunnelConf()});
    if (container) {
      EXPECT_TRUE(container->stop()) << "the container is still running";
    }
  }

  static std::vector<std::string> runtimePackages() {
    std::vector<std::string> out;
    std::string text = readFile(repo() + "/tools/packages-runtime.txt").value_or("");
    for (std::string_view line : split(text, '\n'))
      if (!line.empty() && line[0] != '#') out.emplace_back(trim(line));
    if (access("/sys/module/wireguard", F_OK) != 0 &&
        runProgram({"sh", "-c", "modinfo wireguard"}).status != 0)
      out.push_back("wireguard-go");
    return out;
  }

  // A root shell's clean environment inside the container, not the test's
  // (whose QUORIX_DB_* point at the node's database).
  RunResult inside(std::vector<std::string> args, const std::string& input = "",
                   const std::string& path = kPath) {
    args.insert(args.begin(), {"env", "-i", "PATH=" + path, "HOME=/root", "LANG=C.UTF-8"});
    return container->run(args, input);
  }
  RunResult install(const std::vector<std::string>& extra, const std::string& path = kPath) {
    std::vector<std::string> args = {repo() + "/tools/install", "--binary=" QUORIX_BINARY};
    args.insert(args.end(), extra.begin(), extra.end());
    return inside(args, "", path);
  }
  json ok(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/local/bin/quorix", "--output=json"});
    RunResult r = inside(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return json::parse(r.out, nullptr, false);
  }
  std::string active(const std::vector<std::string>& units) {
    std::vector<std::string> args = {"systemctl", "is-active"};
    args.insert(args.end(), units.begin(), units.end());
    return inside(args).out;
  }
  // A request from cli, a client on the container's network.
  HttpReply fromCli(std::vector<std::string> args) {
    return curlRequest(args,
                       [](const std::vector<std::string>& argv) { return inNode("cli", argv); });
  }
  std::string conf() {
    return readFile(container->path("/quorix/config/quorix.conf")).value_or("");
  }

  std::string tunnelName() const { return "qt" + std::to_string(::getpid()); }
  std::string tunnelConf() const { return "/etc/wireguard/" + tunnelName() + ".conf"; }
  // cli's tunnel from exactly the text `device config` printed inside,
  // less its DNS line (cli has no resolver to switch).
  void tunnel(const std::string& device) {
    json cfg = ok({"device", "config", "--name=" + device});
    std::string printed = cfg["results"]["device_config"][0]["config"].get<std::string>(), text;
    for (std::string_view line : split(printed, '\n'))
      if (!startsWith(line, "DNS = ")) text += std::string(line) + "\n";
    RunResult w = inNode("cli", {"sh", "-c", "umask 077; cat > " + tunnelConf()}, text);
    ASSERT_EQ(w.status, 0) << w.err;
    RunResult up = inNode("cli", {"wg-quick", "up", tunnelConf()});
    ASSERT_EQ(up.status, 0) << up.err << "\n--- config:\n" << text;
    tunnelUp = true;
  }
  bool ping() {
    return inNode("cli", {"ping", "-c", "1", "-W", "2", "-I", tunnelName(), kTunnelServer})
               .status == 0;
  }

  static constexpr const char* kPath =
      "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  static constexpr const char* kShare = "/run/quorix-test/usr-local-share";
  OwnNetwork network;
  std::unique_ptr<SystemdContainer> container;
  bool tunnelUp = false;
};

std::string passwordIn(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("administrator admin created, password: (\\S+)")))
    return "";
  return m[1];
}

TEST_F(FreshServer, InstallsAWorkingServerThatASecondRunLeavesAlone) {
  auto start = std::chrono::steady_clock::now();
  RunResult first = install({std::string("--endpoint=") + kServer});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  std::printf("fresh install took %.1f s\n%s", seconds, first.out.c_str());
  EXPECT_EQ(active({"mariadb", "quorix-broker", "wg-quick@wg0"}), "active\nactive\nactive\n");
  EXPECT_NE(first.out.find("system user quorix-api\n"), std::string::npos);
  if (access("/sys/module/wireguard", F_OK) != 0) {
    EXPECT_EQ(inside({"pgrep", "-x", "wireguard-go"}).status, 0)
        << "no kernel WireGuard here, yet no wireguard-go in the container";
  }

  // The configuration: root's alone, the given endpoint, a generated password.
  struct stat st;
  ASSERT_EQ(::stat(container->path("/quorix/config/quorix.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  std::string written = conf();
  EXPECT_NE(written.find(std::string("\nWG_ENDPOINT=") + kServer + "\n"), std::string::npos)
      << written;
  EXPECT_TRUE(std::regex_search(written, std::regex("\nDB_PASS=[0-9a-f]{48}\n"))) << written;

  // The program's MariaDB user may use its own database and nothing else.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    RunResult grants = inside({"mariadb", "--batch", "--skip-column-names", "-e",
                               std::string("SHOW GRANTS FOR 'quorix'@'") + host + "'"});
    ASSERT_EQ(grants.status, 0) << grants.err;
    for (std::string_view line : split(trim(grants.out), '\n')) {
      bool usage = startsWith(line, "GRANT USAGE ON *.* TO");
      bool own = line.find(" ON `quorix`.* TO ") != std::string_view::npos &&
                 line.find("ALL PRIVILEGES") == std::string_view::npos &&
                 line.find("GRANT OPTION") == std::string_view::npos;
      EXPECT_TRUE(usage || own) << line;
    }
  }

  // The first administrator's password, printed once, signs in; no file
  // holds it.
  std::string password = passwordIn(first.out);
  ASSERT_FALSE(password.empty()) << first.out;
  RunResult verify =
      inside({"/usr/local/bin/quorix", "user", "verify", "--username=admin"}, password + "\n");
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  RunResult stored = inside({"grep", "-rlF", "--", password, "/quorix", "/etc", "/root", "/tmp"});
  EXPECT_EQ(stored.out, "") << "the password is stored in the clear";

  // The manual page and the completions where man and the shells look.
  EXPECT_EQ(trim(inside({"sh", "-c", "readlink -f \"$(man -w quorix)\""}).out),
            "/usr/local/share/man/man1/quorix.1");
  RunResult bash = inside({"bash", "-c",
                           ". /usr/share/bash-completion/bash_completion && "
                           "__load_completion quorix && complete -p quorix"});
  EXPECT_EQ(trim(bash.out), "complete -F _quorix quorix") << bash.err;
  if (access("/usr/bin/fish", X_OK) == 0) {
    RunResult fish = inside({"fish", "-c", "complete -C 'quorix dev'"});
    EXPECT_EQ(trim(fish.out).substr(0, 6), "device") << fish.out << fish.err;
  }

  // A device made on the server carries cli's traffic.
  ok({"account", "create", "--username=alice", "--email=alice@example.net", "--package="});
  ok({"device", "create", "--name=phone", "--account=alice"});
  // Its own database's privileges are all the program's dump and restore need.
  json made = ok({"backup", "database", "create"});
  std::string backup = made["results"]["backup"][0]["name"].get<std::string>();
  ok({"backup", "database", "restore", "--confirm", "--name=" + backup});
  tunnel("phone");
  EXPECT_TRUE(ping()) << "no answer through the tunnel";

  for (const char* unit : {"mariadb", "quorix-broker", "wg-quick@wg0"}) {
    RunResult restart = inside({"systemctl", "restart", unit});
    ASSERT_EQ(restart.status, 0) << unit << ": " << restart.err;
    EXPECT_EQ(active({unit}), "active\n") << unit;
    if (std::string_view(unit) == "wg-quick@wg0") {
      // A server that forgot its sessions answers only once the client
      // hand-shakes again, which it does by itself after ≈15 s: bounce it.
      inNode("cli", {"wg-quick", "down", tunnelConf()});
      inNode("cli", {"wg-quick", "up", tunnelConf()});
    }
    EXPECT_TRUE(ping()) << "no answer through the tunnel after restarting " << unit;
    json list = ok({"device", "list"});
    EXPECT_EQ(list["results"]["devices"].size(), 1u) << list.dump();
  }

  // The ruleset comes back at boot: its unit loads the last file written.
  RunResult loaded = inside({"nft", "list", "table", "inet", "quorix"});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(active({"quorix-firewall"}), "active\n");
  ASSERT_EQ(inside({"nft", "delete", "table", "inet", "quorix"}).status, 0);
  RunResult reboot = inside({"systemctl", "restart", "quorix-firewall"});
  ASSERT_EQ(reboot.status, 0) << reboot.err;
  EXPECT_EQ(inside({"nft", "list", "table", "inet", "quorix"}).out, loaded.out);
  EXPECT_TRUE(ping()) << "no answer through the tunnel after reloading the ruleset";

  json admins = ok({"user", "list"});
  RunResult second = install({std::string("--endpoint=") + kServer});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("install: nothing to change\n"), std::string::npos) << second.out;
  EXPECT_EQ(passwordIn(second.out), "") << second.out;
  EXPECT_EQ(conf(), written);
  EXPECT_EQ(ok({"user", "list"}), admins);
  EXPECT_TRUE(ping()) << "no answer through the tunnel after the second run";
  EXPECT_EQ(active({"mariadb", "quorix-broker", "wg-quick@wg0"}), "active\nactive\nactive\n");
}

TEST_F(FreshServer, AFailingStepNamesItselfAndTheNextRunFinishes) {
  RunResult badEndpoint = install({"--endpoint=vpn.example.net:51820"});
  EXPECT_EQ(badEndpoint.status, 1);
  EXPECT_NE(badEndpoint.err.find("install: step options failed: --endpoint=vpn.example.net:51820"),
            std::string::npos)
      << badEndpoint.err;
  EXPECT_FALSE(std::filesystem::exists(container->path("/usr/local/bin/quorix")));

  // A MariaDB client that cannot reach the server stops the database step;
  // the steps before it are in place.
  writeFile(container->path("/tmp/standin/mariadb"),
            "#!/bin/sh\necho 'ERROR 2002 (HY000): Can'\"'\"'t connect (stand-in)' >&2\nexit 1\n",
            0755);
  RunResult broken = install({}, std::string("/tmp/standin:") + kPath);
  EXPECT_EQ(broken.status, 1) << broken.out;
  EXPECT_NE(broken.err.find("install: step database failed: mariadb: ERROR 2002"),
            std::string::npos)
      << broken.out << broken.err;
  EXPECT_TRUE(std::filesystem::exists(container->path("/usr/local/bin/quorix")));
  // No --endpoint: this server's address on its default route.
  std::string written = conf();
  EXPECT_NE(written.find(std::string("\nWG_ENDPOINT=") + kServer + "\n"), std::string::npos)
      << written;

  RunResult again = install({});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(passwordIn(again.out), "") << again.out;
  EXPECT_EQ(conf(), written);
  EXPECT_EQ(active({"mariadb", "quorix-broker", "wg-quick@wg0"}), "active\nactive\nactive\n");

  // Another executable replaces the installed one, and the running broker
  // moves onto it.
  std::string next = readFile(QUORIX_BINARY).value_or("") + "\n";
  writeFile(container->path("/tmp/quorix-next"), next, 0755);
  auto brokerPid = [&] {
    return inside({"systemctl", "show", "-p", "MainPID", "--value", "quorix-broker"}).out;
  };
  std::string before = brokerPid();
  RunResult upgrade = inside({repo() + "/tools/install", "--binary=/tmp/quorix-next"});
  ASSERT_EQ(upgrade.status, 0) << upgrade.out << upgrade.err;
  EXPECT_NE(upgrade.out.find("quorix-broker restarted on the new executable"), std::string::npos)
      << upgrade.out;
  EXPECT_EQ(readFile(container->path("/usr/local/bin/quorix")), next);
  EXPECT_NE(brokerPid(), before);
  EXPECT_EQ(active({"quorix-broker"}), "active\n");
}

// The web apps as installed: nginx in front, one PHP-FPM service per app
// under its unit's sandbox, reached from cli as a browser and a script would.
TEST_F(FreshServer, ServesTheCustomerSpaceAndTheApiOverHttps) {
  RunResult first = install({std::string("--endpoint=") + kServer});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(active({"nginx", "quorix-portal-fpm", "quorix-api-fpm"}), "active\nactive\nactive\n")
      << inside({"journalctl", "-u", "quorix-portal-fpm", "-u", "nginx", "--no-pager", "-n", "30"})
             .out;
  // They run under the sandbox of their units.
  for (const char* unit : {"quorix-portal-fpm", "quorix-api-fpm"}) {
    for (const char* property : {"ProtectSystem=strict", "RestrictAddressFamilies=AF_UNIX",
                                 "NoNewPrivileges=yes", "PrivateDevices=yes", "ProtectHome=yes"}) {
      std::string name(property, std::strchr(property, '=') - property);
      EXPECT_EQ(inside({"systemctl", "show", "-p", name, unit}).out, std::string(property) + "\n")
          << unit;
    }
  }
  const std::string base = std::string("https://") + kServer;

  // A customer signs in with the form: its token from the page, the
  // session in the cookie jar.
  json made =
      ok({"account", "create", "--username=carol", "--email=carol@example.net", "--package="});
  std::string password = made["results"]["account"][0].value("password", "");
  std::string jar = "/tmp/quorix-install-" + std::to_string(::getpid()) + ".cookies";
  HttpReply form = fromCli({"-c", jar, base + "/login"});
  ASSERT_EQ(form.status, 200) << form.error << form.body;
  EXPECT_NE(form.header("set-cookie").find("; secure; HttpOnly; SameSite=Strict"),
            std::string::npos)
      << form.header("set-cookie");
  HttpReply in = fromCli({"-b", jar, "-c", jar, "--data-urlencode", "account=carol",
                          "--data-urlencode", "password=" + password, "--data-urlencode",
                          "csrf=" + csrfField(form.body), base + "/login"});
  EXPECT_EQ(in.status, 303) << in.error << in.body;
  EXPECT_EQ(in.header("location"), "/devices");
  HttpReply devices = fromCli({"-b", jar, base + "/devices"});
  EXPECT_EQ(devices.status, 200) << devices.body;
  std::filesystem::remove(jar);
  // Each pool's workers run as the app's user.
  for (const char* app : {"portal", "api"}) {
    std::string pid = std::string(trim(inside({"systemctl", "show", "-p", "MainPID", "--value",
                                               std::string("quorix-") + app + "-fpm"})
                                           .out));
    fromCli({base + (std::string(app) == "api" ? "/api/v1/device/list" : "/login")});
    std::string users = inside({"ps", "-o", "user=", "--ppid", pid}).out;
    EXPECT_NE(users, "") << app << ": no worker";
    for (std::string_view user : split(trim(users), '\n'))
      EXPECT_EQ(trim(user), std::string("quorix-") + app) << app;
  }

  // A script with a token, as the README shows it.
  json token = ok({"apiToken", "create", "--name=script", "--scope=device.list,device.create"});
  std::string bearer =
      "Authorization: Bearer " + token["results"]["api_token"][0].value("token", "");
  HttpReply created =
      fromCli({"-H", bearer, "-d", R"({"args":["--name=laptop","--account=carol"]})",
               base + "/api/v1/device/create"});
  EXPECT_EQ(created.status, 200) << created.error << created.body;
  HttpReply listed = fromCli({"-H", bearer, "-X", "POST", base + "/api/v1/device/list"});
  ASSERT_EQ(listed.status, 200) << listed.error << listed.body;
  json envelope = json::parse(listed.body, nullptr, false);
  ASSERT_TRUE(envelope.is_object()) << listed.body;
  ASSERT_EQ(envelope["results"]["devices"].size(), 1u) << listed.body;
  EXPECT_EQ(envelope["results"]["devices"][0].value("name", ""), "laptop");
  // The journal names the token and cli's address, passed on by nginx.
  EXPECT_EQ(inside({"mariadb", "--batch", "--skip-column-names", "-e",
                    "SELECT actor, ip FROM quorix.audit_log WHERE action = 'device.create'"})
                .out,
            std::string("api:script\t") + kClient + "\n");
  HttpReply plain = fromCli({std::string("http://") + kServer + "/login"});
  EXPECT_EQ(plain.header("location"), base + "/login");

  // The panels move to a domain name: nginx takes the new sites and
  // certificate, and the next install keeps them.
  auto subject = [&] {
    return inside({"openssl", "x509", "-noout", "-subject", "-in", "/quorix/tls/cert.pem"}).out;
  };
  EXPECT_EQ(subject(), std::string("subject=CN = ") + kServer + "\n");
  RunResult moved =
      inside({"/usr/local/bin/quorix", "server", "setHostname", "--hostname=vpn.example.net"});
  ASSERT_EQ(moved.status, 0) << moved.out << moved.err;
  EXPECT_EQ(subject(), "subject=CN = vpn.example.net\n");
  // nginx's new workers take over a moment after the reload.
  std::string served;
  for (int i = 0; i < 100 && served != "subject=CN = vpn.example.net\n"; i++) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    served = inNode("cli", {"sh", "-c",
                            std::string("openssl s_client -connect ") + kServer +
                                ":443 -servername vpn.example.net </dev/null 2>/dev/null"
                                " | openssl x509 -noout -subject"})
                 .out;
  }
  EXPECT_EQ(served, "subject=CN = vpn.example.net\n");
  HttpReply renamed = fromCli({"--resolve", std::string("vpn.example.net:443:") + kServer,
                               "https://vpn.example.net/login"});
  EXPECT_EQ(renamed.status, 200) << renamed.error;
  RunResult again = install({std::string("--endpoint=") + kServer});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("install: nothing to change\n"), std::string::npos) << again.out;
  EXPECT_EQ(subject(), "subject=CN = vpn.example.net\n");
}

}  // namespace
}  // namespace quorix::testing
