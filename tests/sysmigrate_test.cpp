// The system configuration migration on the test's private /etc, /quorix
// and /run/quorix, with the tools recorded instead of run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "config/config.h"
#include "core/file.h"
#include "core/strings.h"
#include "support/rig.h"
#include "support/run.h"
#include "sysmigrate/sysmigrate.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using sysmigrate::CommandResult;
using sysmigrate::Ids;
using sysmigrate::ops;
using sysmigrate::Result;
using sysmigrate::Stat;
using Lines = std::vector<std::string>;

// The stock Debian login text, starting with an empty line; the banner step treats it as
// replaceable.
const std::string kStockMotd =
    "\nThe programs included with the Debian GNU/Linux system are free software;\n"
    "the exact distribution terms for each program are described in the\n"
    "individual files in /usr/share/doc/*/copyright.\n";
const std::string kDropIn = "/etc/systemd/system/wg-quick@wg0.service.d/quorix.conf";
const std::string kAdminUnit = "/etc/systemd/system/quorix-admin-fpm.service";

// pool("8.2", "admin") gives "/etc/php/8.2/fpm-quorix-admin/pool.d/quorix-admin.conf".
std::string pool(const std::string& version, const std::string& app) {
  return "/etc/php/" + version + "/fpm-quorix-" + app + "/pool.d/quorix-" + app + ".conf";
}

// The app users as srv has them; made in the test's own /etc when missing.
void ensureAppUsers() {
  for (const char* user : {"quorix-admin", "quorix-portal", "quorix-api"})
    if (runProgram({"getent", "passwd", user}).status != 0) {
      // ASSERT in a void helper only returns from the helper, so a failed useradd still leaves the
      // caller running with a fatal failure recorded.
      ASSERT_EQ(runProgram({"useradd", "--system", "--no-create-home", "--shell",
                            "/usr/sbin/nologin", "--user-group", user})
                    .status,
                0);
    }
}

// Goes through the ops() table at call time, so it sees whatever lookupId a test has installed.
Ids idsOf(const std::string& user) {
  return ops().lookupId(user);
}

// Owner, group and permission bits together; the defaulted == lets one EXPECT_EQ compare all
// three, and << prints the mode in octal, e.g. "0:0 755".
struct Owned {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Owned&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Owned& s) {
  return o << s.uid << ":" << s.gid << " " << std::oct << s.mode << std::dec;
}
// lstat reports a link's own owner, not its target's; masking with 07777 drops the file-type bits,
// so a regular file's 0100644 becomes 0644.
Owned lstatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}
// lchown re-owns a link itself; a mode of -1 skips chmod, which would follow a link.
void own(const std::string& path, Ids ids, int mode = -1) {
  ASSERT_EQ(::lchown(path.c_str(), ids.uid, ids.gid), 0) << path;
  if (mode >= 0) {
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
  }
}

class SysMigrate : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    ensureAppUsers();
    // The whole operations table is copied and restored in TearDown, so every stub a test installs
    // is undone afterwards.
    saved_ = ops();
    ops().userExists = [](const std::string&) { return true; };
    // Tools named in `missing` resolve to an empty path, meaning not found; every other tool is
    // reported as /usr/bin/<tool>.
    ops().lookPath = [this](const std::string& tool) {
      return missing.count(tool) ? std::string() : "/usr/bin/" + tool;
    };
    // Records every tool call; `fail` gives the error text of a call, and
    // "installing" a package makes its tool found.
    ops().command = [this](const std::string& program, const Lines& args) {
      // The program and its arguments are joined by single spaces, and that exact string is both
      // recorded and used as the key into `fail`.
      std::string line = program;
      for (const std::string& a : args) line += " " + a;
      calls.push_back(line);
      // A listed failure returns an empty first field and the configured error text as the second.
      if (auto f = fail.find(line); f != fail.end()) return CommandResult{"", f->second};
      if (line == "systemctl start quorix-broker") brokerActive = true;
      // is-active fails until a start has been recorded, so on an unsettled run the migration has
      // to start the broker.
      if (line == "systemctl is-active --quiet quorix-broker" && !brokerActive)
        return CommandResult{"", "systemctl is-active --quiet quorix-broker: exit status 3: "};
      // Any apt-get install empties `missing`, so every tool is found from then on.
      if (startsWith(line, "env DEBIAN_FRONTEND=noninteractive apt-get")) missing.clear();
      return CommandResult{};
    };
    // The migration's own fixed paths start empty in this namespace.
    for (const char* dir : {"/quorix/webapp", "/etc/php", "/etc/sudoers.d",
                            "/etc/systemd/system/wg-quick@wg0.service.d"})
      fs::remove_all(dir);
    for (const char* f : {"/run/quorix/admin.sock", "/etc/systemd/system/quorix-broker.service",
                          "/etc/systemd/system/quorix-admin-fpm.service",
                          "/etc/systemd/system/quorix-portal-fpm.service",
                          "/etc/systemd/system/quorix-api-fpm.service"})
      fs::remove(f);
    // The operator's own motd keeps the banner step out of every test that does not write the
    // stock text itself.
    writeFile("/etc/motd", "operator's own\n");
  }
  void TearDown() override {
    // If SetUp stopped before the table was saved, saved_ still holds an empty command, and
    // restoring it would install empty stubs.
    if (saved_.command) ops() = saved_;
  }

  // Runs with the broker active and its unit and the drop-in current, so
  // only what the test arranged shows.
  Result runSettled() {
    // Marks the broker active and writes the current drop-in and broker unit, so those steps apply
    // nothing and no daemon-reload appears for them.
    brokerActive = true;
    writeFile(kDropIn, "[Unit]\nAfter=mariadb.service\nWants=mariadb.service\n");
    writeFile("/etc/systemd/system/quorix-broker.service", std::string(sysmigrate::brokerUnit()));
    return run();
  }
  Result run() {
    // Cleared first, so calls holds only this run's commands.
    calls.clear();
    return sysmigrate::run();
  }
  // The calls beyond the broker's enable and is-active, made every run.
  Lines changingCalls() {
    // Drops the broker enable and is-active calls, which happen on every run; an empty result
    // means nothing changed.
    Lines out;
    for (const std::string& c : calls)
      if (c != "systemctl enable quorix-broker" && c != "systemctl is-active --quiet quorix-broker")
        out.push_back(c);
    return out;
  }

  Lines calls;
  // Maps an exact command line to the error text that call should return.
  std::map<std::string, std::string> fail;
  std::set<std::string> missing;
  // Simulated broker state, read and updated only by the command stub.
  bool brokerActive = false;

 private:
  sysmigrate::System saved_;
};

TEST_F(SysMigrate, AMissingAppUserLeavesEverythingUntouched) {
  fs::create_directories("/quorix/webapp/admin");
  ::chmod("/quorix/webapp", 0700);
  writeFile("/run/quorix/admin.sock", "");
  writeFile("/etc/sudoers.d/quorix-admin", "rule\n", 0440);
  writeFile(pool("8.2", "admin"), "[quorix-admin]\n");
  writeFile("/etc/motd", kStockMotd);
  missing = {"rsync"};
  int touched = 0;
  // Only quorix-api is reported missing, and every other probe counts in `touched`, so any step
  // running before the user check would show.
  ops().userExists = [](const std::string& user) { return user != "quorix-api"; };
  ops().owner = [&](int, const std::string&) {
    touched++;
    return std::optional<Stat>();
  };
  ops().chown = [&](int, const std::string&, Ids) { return touched++, 0; };
  ops().lookupId = [&](const std::string&) { return touched++, Ids{}; };
  // The previous lookPath is kept locally so the counting stub can delegate to it.
  auto lookPath = ops().lookPath;
  ops().lookPath = [&](const std::string& t) { return touched++, lookPath(t); };

  Result r = run();
  EXPECT_EQ(r.applied, Lines{});
  EXPECT_EQ(r.warnings, Lines{});
  EXPECT_EQ(touched, 0);
  EXPECT_EQ(calls, Lines{});
  EXPECT_EQ(readFile("/etc/motd"), kStockMotd);
  EXPECT_FALSE(fs::exists(kDropIn));
  EXPECT_FALSE(fs::exists("/etc/systemd/system/quorix-broker.service"));
  EXPECT_TRUE(fs::exists("/etc/sudoers.d/quorix-admin"));
  EXPECT_EQ(readFile(pool("8.2", "admin")), "[quorix-admin]\n");
  // The 0700 set earlier must survive, showing the ownership walk did not run.
  EXPECT_EQ(lstatOf("/quorix/webapp").mode, 0700u);
}

TEST_F(SysMigrate, FirstRunBringsEverythingUpToDateAndASecondReportsNothing) {
  writeFile("/quorix/webapp/admin/index.php", "<?php\n", 0666);
  own("/quorix/webapp/admin/index.php", idsOf("quorix-admin"));
  writeFile("/etc/motd", kStockMotd);
  writeFile(pool("8.2", "admin"), "[quorix-admin]\nuser = quorix-admin\n");
  writeFile(kAdminUnit, "[Unit]\nDescription=old\n");
  writeFile("/run/quorix/admin.sock", "");
  writeFile("/etc/sudoers.d/quorix-portal", "rule\n", 0440);
  // rsync missing would normally make the run install packages.
  missing = {"rsync"};

  Result first = run();
  EXPECT_EQ(first.applied,
            (Lines{"web code ownership (2 change(s))", "wg-quick drop-in", "login banner",
                   "packages installed: rsync", "broker unit", "broker started",
                   "PHP-FPM unit and pool admin (restart scheduled)",
                   "sudo rule quorix-portal removed"}));
  EXPECT_EQ(first.warnings, Lines{});
  // The last call has a generated unit name, so only the first eight are compared whole; is-active
  // fails here because brokerActive starts false, which is why start follows it.
  ASSERT_EQ(calls.size(), 9u) << ::testing::PrintToString(calls);
  EXPECT_EQ(Lines(calls.begin(), calls.begin() + 8),
            (Lines{"systemctl daemon-reload",
                   "env DEBIAN_FRONTEND=noninteractive apt-get install -y "
                   "--no-install-recommends rsync",
                   "systemctl daemon-reload", "systemctl enable quorix-broker",
                   "systemctl is-active --quiet quorix-broker", "systemctl start quorix-broker",
                   "php-fpm8.2 -t --fpm-config /etc/php/8.2/fpm-quorix-admin/php-fpm.conf",
                   "systemctl daemon-reload"}));
  // Only the start and end of the systemd-run line are fixed; the restart unit name has a variable
  // suffix.
  EXPECT_TRUE(startsWith(calls[8], "systemd-run --on-active=5s --unit=quorix-restart-admin-"));
  EXPECT_TRUE(calls[8].ends_with(" systemctl restart quorix-admin-fpm")) << calls[8];

  // The WireGuard unit reads drop-ins from its own name's directory.
  EXPECT_EQ(readFile(kDropIn), "[Unit]\nAfter=mariadb.service\nWants=mariadb.service\n");
  EXPECT_EQ(lstatOf(kDropIn).mode, 0644u);
  EXPECT_EQ(readFile("/etc/motd"), std::string(sysmigrate::banner()));
  EXPECT_EQ(readFile(kAdminUnit), sysmigrate::phpFpmUnit("admin", "quorix-admin", "8.2"));

  // A second run applies nothing and makes no calls beyond the broker's enable and is-active.
  Result second = run();
  EXPECT_EQ(second.applied, Lines{});
  EXPECT_EQ(second.warnings, Lines{});
  EXPECT_EQ(changingCalls(), Lines{});
}

TEST_F(SysMigrate, LoginBannerReplacesOnlyStockOrEmptyMessages) {
  struct Case {
    const char* name;
    std::optional<std::string> motd;  // nothing: no file
    bool replaced;
  } cases[] = {
      {"missing", std::nullopt, true},
      {"empty", "", true},
      {"blank", " \n\t\n", true},
      {"stock", kStockMotd, true},
      {"stock without the empty first line", kStockMotd.substr(1), true},
      {"operator's own", "Welcome to the VPN gateway.\n", false},
      {"operator's text quoting the stock one",
       "Hello.\nThe programs included with the Debian GNU/Linux system\n", false},
      {"the banner itself", std::string(sysmigrate::banner()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("/etc/motd");
    // Files are written with mode 0600, so a replaced file reading 0644 shows the mode was reset
    // as well.
    if (c.motd) writeFile("/etc/motd", *c.motd, 0600);
    Result r = runSettled();
    EXPECT_EQ(r.warnings, Lines{});
    if (c.replaced) {
      EXPECT_EQ(r.applied, Lines{"login banner"});
      EXPECT_EQ(readFile("/etc/motd"), std::string(sysmigrate::banner()));
      EXPECT_EQ(lstatOf("/etc/motd").mode, 0644u);
    } else {
      EXPECT_EQ(r.applied, Lines{});
      // Compares optionals, so the missing-file case would also match if the file were still
      // absent.
      EXPECT_EQ(readFile("/etc/motd"), c.motd);
    }
  }
}

TEST(WithHardening, PutsOneCurrentBlockAtTheEnd) {
  // From an empty pool the result is the block alone, which the cases below append to expected
  // text.
  std::string block = sysmigrate::withHardening("", "portal");
  ASSERT_TRUE(startsWith(block, "; BEGIN quorix-hardening (rewritten"));
  EXPECT_NE(block.find("open_basedir] = /quorix/webapp/portal:/quorix/webapp/shared:/quorix/logs:"
                       "/usr/share/php/Twig/\n"),
            std::string::npos);
  EXPECT_TRUE(
      block.ends_with("php_value[session.cookie_samesite] = Lax\n; END quorix-hardening\n"));
  std::string adminBlock = sysmigrate::withHardening("", "admin");
  struct Case {
    const char* name;
    std::string pool;
    std::string want;
  } cases[] = {
      {"no block", "[quorix-portal]\nuser = quorix-portal\n",
       "[quorix-portal]\nuser = quorix-portal\n" + block},
      {"no final newline", "[quorix-portal]\nuser = quorix-portal",
       "[quorix-portal]\nuser = quorix-portal\n" + block},
      {"current block", "[quorix-portal]\n" + block, "[quorix-portal]\n" + block},
      {"another app's block mid-file", "[a]\n" + adminBlock + "[b]\n", "[a]\n[b]\n" + block},
      {"begin without end", "[a]\n; BEGIN quorix-hardening (old)\nphp_value[x] = 1\n",
       "[a]\n" + block},
      {"end without its newline", "[a]\n; BEGIN quorix-hardening\n; END quorix-hardening",
       "[a]\n" + block},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sysmigrate::withHardening(c.pool, "portal"), c.want) << c.name;
}

TEST_F(SysMigrate, PoolsUnderTwoVersionsGiveOneUnitFromTheHighestValidVersion) {
  struct Case {
    const char* name;
    bool newestRejected;
    const char* unitVersion;
    Lines applied;
  } cases[] = {
      {"both valid", false, "8.10", {"PHP-FPM unit and pool admin (restart scheduled)"}},
      {"the newest rejected", true, "8.2", {"PHP-FPM unit and pool admin (restart scheduled)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("/etc/php");
    fail.clear();
    // 8.10 is newer than 8.2, whatever the directory order says.
    for (const char* v : {"8.2", "8.10"}) writeFile(pool(v, "admin"), "[quorix-admin]\n");
    writeFile(kAdminUnit, "stale\n");
    std::string test810 = "php-fpm8.10 -t --fpm-config /etc/php/8.10/fpm-quorix-admin/php-fpm.conf";
    // Rejecting the 8.10 config test should make the unit fall back to 8.2, the highest version
    // that passes.
    if (c.newestRejected) fail[test810] = test810 + ": exit status 78: ERROR: bad";

    Result r = runSettled();
    EXPECT_EQ(r.applied, c.applied);
    EXPECT_EQ(r.warnings.size(), c.newestRejected ? 1u : 0u);
    EXPECT_EQ(readFile(kAdminUnit), sysmigrate::phpFpmUnit("admin", "quorix-admin", c.unitVersion));
    // The 8.2 pool is hardened in both cases, since its own test passes.
    EXPECT_EQ(readFile(pool("8.2", "admin")),
              sysmigrate::withHardening("[quorix-admin]\n", "admin"));
    int runs = 0;
    for (const std::string& call : calls) runs += startsWith(call, "systemd-run ");
    // Exactly one systemd-run call: one unit, one scheduled restart, however many versions have
    // pools.
    EXPECT_EQ(runs, 1);

    // The second run finds the unit already current, so nothing is applied.
    Result again = runSettled();
    EXPECT_EQ(again.applied, Lines{});
    // A pool still rejected is tried, and reported, again.
    EXPECT_EQ(again.warnings.size(), c.newestRejected ? 1u : 0u);
    EXPECT_EQ(readFile(kAdminUnit), sysmigrate::phpFpmUnit("admin", "quorix-admin", c.unitVersion));
  }
}

TEST_F(SysMigrate, APoolTheConfigTestRejectsIsRestoredByteForByte) {
  // The s suffix keeps the embedded NUL and the "tail" after it; with CRLF this checks the restore
  // is byte-exact.
  const std::string old = "[quorix-admin]\r\nuser = quorix-admin\n\0tail"s;
  writeFile(pool("8.2", "admin"), old, 0640);
  writeFile(kAdminUnit, "stale unit\n", 0600);
  std::string test = "php-fpm8.2 -t --fpm-config /etc/php/8.2/fpm-quorix-admin/php-fpm.conf";
  fail[test] = test + ": exit status 78: ERROR: [pool quorix-admin] bad value";

  Result r = runSettled();
  EXPECT_EQ(r.applied, Lines{});
  EXPECT_EQ(r.warnings, Lines{"PHP-FPM pool admin left as it was: " + fail[test]});
  EXPECT_EQ(readFile(pool("8.2", "admin")), old);
  EXPECT_EQ(lstatOf(pool("8.2", "admin")).mode, 0640u);
  // The stale unit is not rewritten either when the pool is refused, and its 0600 mode stays.
  EXPECT_EQ(readFile(kAdminUnit), "stale unit\n");
  EXPECT_EQ(lstatOf(kAdminUnit).mode, 0600u);
  // The config test is the only changing call: no reload, no daemon-reload and no restart follow a
  // rejection.
  EXPECT_EQ(changingCalls(), Lines{test});
}

TEST_F(SysMigrate, ReloadForAPoolRestartForAUnitNeverAUnitCreated) {
  std::string hardened = sysmigrate::withHardening("[quorix-portal]\n", "portal");
  std::string unit = sysmigrate::phpFpmUnit("portal", "quorix-portal", "8.2");
  std::string test = "php-fpm8.2 -t --fpm-config /etc/php/8.2/fpm-quorix-portal/php-fpm.conf";
  struct Case {
    const char* name;
    std::string pool;
    std::optional<std::string> unit;
    Lines applied;
    // Calls expected per case: a pool change means a config test plus reload; a stale unit means
    // daemon-reload plus a scheduled restart and no config test.
    Lines calls;  // with "RUN" standing for the systemd-run call
  } cases[] = {
      {"no unit, pool changed",
       "[quorix-portal]\n",
       std::nullopt,
       {"PHP-FPM pool hardening portal"},
       {test, "systemctl reload quorix-portal-fpm"}},
      {"current unit, pool changed",
       "[quorix-portal]\n",
       unit,
       {"PHP-FPM pool hardening portal"},
       {test, "systemctl reload quorix-portal-fpm"}},
      {"stale unit, pool current",
       hardened,
       "old\n",
       {"PHP-FPM unit and pool portal (restart scheduled)"},
       {"systemctl daemon-reload", "RUN"}},
      {"both current", hardened, unit, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("/etc/systemd/system/quorix-portal-fpm.service");
    writeFile(pool("8.2", "portal"), c.pool);
    if (c.unit) writeFile("/etc/systemd/system/quorix-portal-fpm.service", *c.unit);
    Result r = runSettled();
    EXPECT_EQ(r.applied, c.applied);
    EXPECT_EQ(r.warnings, Lines{});
    Lines seen = changingCalls();
    // The generated systemd-run line is turned into "RUN" so it compares equal to the expected
    // list.
    for (std::string& call : seen)
      if (startsWith(call, "systemd-run --on-active=5s --unit=quorix-restart-portal-") &&
          call.ends_with(" systemctl restart quorix-portal-fpm"))
        call = "RUN";
    EXPECT_EQ(seen, c.calls);
    // With no unit at the start none exists at the end: a pool change alone never creates a unit.
    EXPECT_EQ(fs::exists("/etc/systemd/system/quorix-portal-fpm.service"), c.unit.has_value());
  }
}

TEST_F(SysMigrate, SudoRulesGoOnlyOnceTheBrokerServesTheAdminPanel) {
  const char* files[] = {"quorix-api",    "quorix-admin",    "quorix-other",
                         "quorix-portal", "quorix-api-exec", "README"};
  for (const char* f : files) writeFile(std::string("/etc/sudoers.d/") + f, "x\n", 0440);
  // Without the admin socket the broker is not yet serving the admin panel, so every rule stays.
  Result without = runSettled();
  EXPECT_EQ(without.applied, Lines{});
  for (const char* f : files) EXPECT_TRUE(fs::exists(std::string("/etc/sudoers.d/") + f)) << f;

  writeFile("/run/quorix/admin.sock", "");
  Result with = runSettled();
  // Only these four named rules go, in this order; README and quorix-other are not the
  // migration's.
  EXPECT_EQ(with.applied,
            (Lines{"sudo rule quorix-admin removed", "sudo rule quorix-api-exec removed",
                   "sudo rule quorix-portal removed", "sudo rule quorix-api removed"}));
  EXPECT_EQ(with.warnings, Lines{});
  Lines left;
  for (const auto& e : fs::directory_iterator("/etc/sudoers.d"))
    left.push_back(e.path().filename().string());
  // directory_iterator order is unspecified, hence the sort.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Lines{"README", "quorix-other"}));
}

TEST_F(SysMigrate, AFailingToolIsOneWarningAndTheOtherStepsGoOn) {
  missing = {"ssh-keygen", "rsync"};
  std::string apt =
      "env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "
      "openssh-client rsync";
  // Both apt-get and every daemon-reload fail; each failure is expected as its own warning while
  // later steps still run.
  fail[apt] = apt + ": exit status 100: E: Unable to locate package rsync";
  fail["systemctl daemon-reload"] = "systemctl daemon-reload: exit status 1: Failed";
  writeFile("/run/quorix/admin.sock", "");
  writeFile("/etc/sudoers.d/quorix-api", "x\n");
  // Called directly with brokerActive false, so the drop-in and broker unit are missing and the
  // broker gets started.
  Result r = sysmigrate::run();
  EXPECT_EQ(r.applied, (Lines{"wg-quick drop-in", "broker unit", "broker started",
                              "sudo rule quorix-api removed"}));
  // Each failing call adds one warning in call order: daemon-reload after the drop-in, the package
  // install, then daemon-reload after the broker unit.
  EXPECT_EQ(r.warnings,
            (Lines{fail["systemctl daemon-reload"], fail[apt], fail["systemctl daemon-reload"]}));
}

// A real tree with the rig's app users.
class WebCode : public SysMigrate {
 protected:
  void SetUp() override {
    SysMigrate::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admin = idsOf("quorix-admin");
    portal = idsOf("quorix-portal");
    api = idsOf("quorix-api");
    // Outside the web code: what no walk may reach.
    writeFile("/quorix/outside/secret", "s\n", 0600);
    own("/quorix/outside/secret", api);
    own("/quorix/outside", api, 0700);

    fs::create_directories("/quorix/webapp");
    own("/quorix/webapp", admin, 0775);
    writeFile("/quorix/webapp/admin/index.php", "<?php\n", 0666);
    own("/quorix/webapp/admin/index.php", admin);
    writeFile("/quorix/webapp/admin/lib/db.php", "<?php\n", 0600);
    ::chmod("/quorix/webapp/admin/lib", 0777);
    fs::create_symlink("/quorix/outside/secret", "/quorix/webapp/admin/lib/secret-link");
    own("/quorix/webapp/admin/lib/secret-link", admin);
    fs::create_symlink("/quorix/outside", "/quorix/webapp/admin/outside-dir");
    writeFile("/quorix/webapp/admin/sessions/sess_a", "a|s:1;", 0600);
    fs::create_directories("/quorix/webapp/admin/sessions/sub");
    fs::create_symlink("/quorix/outside/secret", "/quorix/webapp/admin/sessions/sess_link");
    writeFile("/quorix/webapp/portal/sessions/sess_b", "b", 0600);
    // sess_b is given to the wrong app's user so the walk must hand it to portal.
    own("/quorix/webapp/portal/sessions/sess_b", admin);
    writeFile("/quorix/webapp/api/sessions/keep", "k", 0600);
    writeFile("/quorix/webapp/shared/util.php", "<?php\n", 0644);
    own("/quorix/webapp/shared/util.php", portal);
    writeFile("/quorix/webapp/web/app.js", "", 0755);
  }
  void expectOutsideUntouched() {
    EXPECT_EQ(lstatOf("/quorix/outside/secret"), (Owned{api.uid, api.gid, 0600}));
    EXPECT_EQ(lstatOf("/quorix/outside"), (Owned{api.uid, api.gid, 0700}));
  }
  Ids admin, portal, api;
};

TEST_F(WebCode, CodeGoesToRootAndSessionsToTheirApp) {
  Result r = runSettled();
  // Root dir: owner and mode; index.php: owner and mode; lib: mode; db.php:
  // mode; shared/util.php: owner; web/app.js: mode. Sessions: admin's
  // directory, sess_a, sub, the link; portal's directory and sess_b.
  EXPECT_EQ(r.applied, Lines{"web code ownership (14 change(s))"});
  EXPECT_EQ(r.warnings, Lines{});
  // Code ends up owned by root with 0755 directories and 0644 files; app.js loses its execute
  // bits.
  Owned rootDir{0, 0, 0755}, rootFile{0, 0, 0644};
  EXPECT_EQ(lstatOf("/quorix/webapp"), rootDir);
  EXPECT_EQ(lstatOf("/quorix/webapp/admin"), rootDir);
  EXPECT_EQ(lstatOf("/quorix/webapp/admin/index.php"), rootFile);
  EXPECT_EQ(lstatOf("/quorix/webapp/admin/lib"), rootDir);
  EXPECT_EQ(lstatOf("/quorix/webapp/admin/lib/db.php"), rootFile);
  EXPECT_EQ(lstatOf("/quorix/webapp/shared/util.php"), rootFile);
  EXPECT_EQ(lstatOf("/quorix/webapp/web/app.js"), rootFile);
  // Links outside the sessions: neither followed nor changed.
  EXPECT_EQ(lstatOf("/quorix/webapp/admin/lib/secret-link").uid, admin.uid);
  expectOutsideUntouched();
  // Sessions: the app's user, modes as they were; the link itself handed
  // over, its target not.
  EXPECT_EQ(lstatOf("/quorix/webapp/admin/sessions"), (Owned{admin.uid, admin.gid, 0755}));
  EXPECT_EQ(lstatOf("/quorix/webapp/admin/sessions/sess_a"), (Owned{admin.uid, admin.gid, 0600}));
  EXPECT_EQ(lstatOf("/quorix/webapp/admin/sessions/sub").uid, admin.uid);
  EXPECT_EQ(lstatOf("/quorix/webapp/admin/sessions/sess_link").uid, admin.uid);
  EXPECT_EQ(lstatOf("/quorix/webapp/portal/sessions/sess_b"),
            (Owned{portal.uid, portal.gid, 0600}));
  // The api app keeps no sessions of its own: its directory is left alone.
  EXPECT_EQ(lstatOf("/quorix/webapp/api/sessions/keep"), (Owned{0, 0, 0600}));

  // A second run on the fixed tree applies nothing.
  EXPECT_EQ(runSettled().applied, Lines{});
}

TEST_F(WebCode, AFailureEndsOnlyItsOwnSubdirectory) {
  auto chown = ops().chown;
  // Refuses only the regular file with mode 0666, which in this tree is index.php, and delegates
  // every other chown.
  ops().chown = [&](int dir, const std::string& name, Ids ids) {
    std::optional<Stat> st = ops().owner(dir, name);
    if (st && S_ISREG(st->mode) && (st->mode & 07777) == 0666) return EPERM;  // index.php
    return chown(dir, name, ids);
  };
  Result r = runSettled();
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0],
            "web code admin: /quorix/webapp/admin/index.php: Operation not permitted");
  // util.php is still fixed and sess_b still handed over, so the failure stopped only the admin
  // subtree.
  EXPECT_EQ(lstatOf("/quorix/webapp/shared/util.php"), (Owned{0, 0, 0644}));
  EXPECT_EQ(lstatOf("/quorix/webapp/portal/sessions/sess_b").uid, portal.uid);
}

// The sessions trees are writable by the apps: an entry may turn into a
// link between the moment root looks at it and the moment it acts.
TEST_F(WebCode, ALinkSwappedInMidWalkIsNeverFollowed) {
  fs::create_directories("/quorix/webapp/portal/sessions/dir");
  auto owner = ops().owner;
  std::set<std::string> swapped;
  // Looked at as what they were, then replaced by links to the outside: a
  // directory and a file of the code, and of a sessions tree.
  ops().owner = [&](int dir, const std::string& name) {
    std::optional<Stat> st = owner(dir, name);
    if ((name == "lib" || name == "app.js" || name == "dir" || name == "sess_b") &&
        swapped.insert(name).second) {
      EXPECT_EQ(::renameat(dir, name.c_str(), dir, (name + ".away").c_str()), 0) << name;
      EXPECT_EQ(
          ::symlinkat(name == "lib" || name == "dir" ? "/quorix/outside" : "/quorix/outside/secret",
                      dir, name.c_str()),
          0);
    }
    return st;
  };
  Result r = runSettled();
  // All four swaps happened, so each swap path was exercised.
  EXPECT_EQ(swapped.size(), 4u);
  expectOutsideUntouched();
  ASSERT_EQ(r.warnings.size(), 1u) << ::testing::PrintToString(r.warnings);
  // The single warning is for lib, where a directory became a link.
  EXPECT_TRUE(startsWith(r.warnings[0], "web code admin: /quorix/webapp/admin/lib: "))
      << r.warnings[0];
  // A link swapped into the code stays as it was made; one in a sessions
  // tree is handed over itself.
  EXPECT_EQ(lstatOf("/quorix/webapp/web/app.js").uid, 0u);
  EXPECT_TRUE(fs::is_symlink("/quorix/webapp/web/app.js"));
  // sess_b, a link in a sessions tree, is itself handed to portal, while expectOutsideUntouched
  // shows its target was not.
  EXPECT_EQ(lstatOf("/quorix/webapp/portal/sessions/sess_b").uid, portal.uid);
}

// Not root: the schema alone, both lists empty, no system file touched.
class MigrateCommand : public DbTest {};

TEST_F(MigrateCommand, NotRootTouchesNoSystemFile) {
  writeFile("/etc/motd", kStockMotd);
  // The drop-in directory is removed so its absence afterwards shows nothing was written.
  fs::remove_all("/etc/systemd/system/wg-quick@wg0.service.d");
  // The configuration file is root's: the settings come by the environment.
  config::Config c = config::load();
  // Database settings come from the loaded config and are passed in the environment to the
  // unprivileged process.
  std::map<std::string, std::string> env = {{"QUORIX_DB_HOST", c.dbHost},
                                            {"QUORIX_DB_PORT", c.dbPort},
                                            {"QUORIX_DB_USER", c.dbUser},
                                            {"QUORIX_DB_PASS", c.dbPass},
                                            {"QUORIX_DB_NAME", c.dbName}};
  // setpriv drops to nobody/nogroup with no supplementary groups before running the binary.
  RunResult r = runProgram({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            QUORIX_BINARY, "--output=json", "db", "migrate"},
                           "", env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto item = nlohmann::json::parse(r.out)["results"]["db"][0];
  EXPECT_EQ(item["system_applied"], nlohmann::json::array());
  EXPECT_EQ(item["system_warnings"], nlohmann::json::array());
  // The stock motd, which a root run would replace, is left alone.
  EXPECT_EQ(readFile("/etc/motd"), kStockMotd);
  EXPECT_FALSE(fs::exists(kDropIn));
}

}  // namespace
}  // namespace quorix::testing
