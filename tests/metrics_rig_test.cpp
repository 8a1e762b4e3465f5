// quorix metrics on the rig's database, with a real fail2ban server: the
// figures of every source as stored, judged by promtool, and the textfile
// written atomically or not at all.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/file.h"
#include "support/fail2ban_server.h"
#include "support/quota_fixture.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

// The Quota fixture supplies db(), account, device, traffic and usage. metrics() prepends the
// "metrics" subcommand and expects exit status 0 before returning stdout.
class MetricsRig : public Quota {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    Quota::SetUp();
  }
  std::string metrics(const std::vector<std::string>& args = {}) {
    std::vector<std::string> all{"metrics"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = quorix(all);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // promtool's findings, "" when it accepts the text.
  static std::string promtool(const std::string& text) {
    // Any output, even with status 0, counts as a finding. The returned text then carries the
    // status and both streams, so a failed EXPECT shows what promtool said.
    RunResult r = runProgram({"promtool", "check", "metrics"}, text);
    return r.status == 0 && r.out.empty() && r.err.empty()
               ? ""
               : "status " + std::to_string(r.status) + ": " + r.out + r.err;
  }
};

TEST_F(MetricsRig, EverySourceReadsAsStoredAndPromtoolFindsNothing) {
  if (runProgram({"sh", "-c", "command -v promtool"}).status != 0)
    GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
  // The server is held in a unique_ptr so it can be stopped halfway through the test with reset().
  auto fail2ban =
      std::make_unique<Fail2banServer>(std::vector<Fail2banJail>{{"sshd", ""}, {"panel", ""}});
  if (!fail2ban->failure().empty()) GTEST_SKIP() << fail2ban->failure();
  // Banning one address in sshd gives the expected counts sshd=1 and panel=0.
  ASSERT_EQ(fail2ban->client({"set", "sshd", "banip", "192.0.2.7"}).status, 0);

  // A username holding every character the format escapes.
  const std::string odd = "o\"k\\\nz", oddLabel = "o\\\"k\\\\\\nz";
  // quota_mb 1000 appears as 1000000000 bytes in the expected lines, so one MB counts as 10^6
  // bytes here.
  db().exec(
      "INSERT INTO packages (id, name, max_devices, quota_mb) VALUES ('p', 'basic', 5, 1000)");
  std::string a = account(odd), idle = account("idle");
  db().exec("UPDATE accounts SET package_id = 'p' WHERE id = ?", {a});
  // The laptop has its own 50 MB quota and 1000 + 2000 bytes of traffic, giving the expected
  // monthly usage of 3000.
  traffic(device("laptop", a, 50), 1000, 2000);
  traffic(device("phone", a, 5000), 3, 4);
  // spare has no account, is disabled by "admin" and has no quota, so it must get no quota series.
  device("spare", "", std::nullopt, "admin");
  // The account usage is expected as stored (123456789), not as the sum of its devices' traffic
  // (3000 + 7).
  usage(a, 123456789);
  db().exec(
      "INSERT INTO webhooks (id, name, event_types, url) VALUES ('w', 'ops', '[]', 'http://x')");
  // One pending and two failed deliveries; "delivered" has none and must still be printed as 0.
  for (const char* status : {"pending", "failed", "failed"})
    db().exec(
        "INSERT INTO webhook_deliveries (id, webhook_id, channel, event_type, payload, status)"
        " VALUES (UUID(), 'w', 'http', 'device_down', '{}', ?)",
        {status});
  // Two rows have a NULL read_at, so root's inbox counts 2 unread.
  for (const char* read : {"NULL", "NULL", "NOW()"})
    db().exec(std::string("INSERT INTO notifications (id, panel, username, type, read_at)"
                          " VALUES (UUID(), 'admin', 'root', 'device_down', ") +
              read + ")");
  const std::string dir = "/quorix/backup/panel/database";
  // The expected backup figures are the second file's: its 6 bytes of content and the modification
  // time set just below.
  writeFile(dir + "/quorix-20260101-000000.sql.gz", "old", 0600);
  writeFile(dir + "/quorix-20260102-000000.sql.gz", "newest", 0600);
  utimbuf when{1767225600, 1767225600};
  ASSERT_EQ(::utime((dir + "/quorix-20260102-000000.sql.gz").c_str(), &when), 0);

  // Each line is searched with a line feed on both sides, so only a whole line matches, not a
  // prefix of a longer series.
  const std::string out = metrics();
  for (const std::string& line : std::vector<std::string>{
           "quorix_wireguard_up 1",
           "quorix_device_enabled{device=\"laptop\",account=\"" + oddLabel +
               "\",disabled_by=\"\"} 1",
           "quorix_device_enabled{device=\"spare\",account=\"\",disabled_by=\"admin\"} 0",
           "quorix_device_monthly_usage_bytes{device=\"laptop\",account=\"" + oddLabel + "\"} 3000",
           // Its own 50 MB is the smaller; phone's 5000 MB yields to the package's 1000.
           "quorix_device_quota_bytes{device=\"laptop\",account=\"" + oddLabel + "\"} 50000000",
           "quorix_device_quota_bytes{device=\"phone\",account=\"" + oddLabel + "\"} 1000000000",
           "quorix_account_monthly_usage_bytes{account=\"" + oddLabel + "\"} 123456789",
           "quorix_account_quota_bytes{account=\"" + oddLabel + "\"} 1000000000",
           "quorix_account_devices{account=\"" + oddLabel + "\"} 2",
           std::string("quorix_account_devices{account=\"idle\"} 0"),
           std::string("quorix_package_accounts{package=\"basic\"} 1"),
           std::string("quorix_webhook_deliveries{status=\"pending\"} 1"),
           std::string("quorix_webhook_deliveries{status=\"delivered\"} 0"),
           std::string("quorix_webhook_deliveries{status=\"failed\"} 2"),
           std::string("quorix_notifications_unread{panel=\"admin\",username=\"root\"} 2"),
           std::string("quorix_backup_newest_timestamp_seconds 1767225600"),
           std::string("quorix_backup_newest_size_bytes 6"),
           std::string("quorix_fail2ban_banned_addresses{jail=\"sshd\"} 1"),
           std::string("quorix_fail2ban_banned_addresses{jail=\"panel\"} 0"),
       })
    EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n---\n" << out;
  // Neither spare nor idle has a quota, so both must have no quota series. While every source
  // answers, no "unavailable" comment may appear.
  for (const char* absent : {"quorix_device_quota_bytes{device=\"spare\"",
                             "quorix_account_quota_bytes{account=\"idle\"", "unavailable"})
    EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n---\n" << out;
  EXPECT_EQ(promtool(out), "") << out;

  // Stopped, it leaves its series out and says why, at the socket its own
  // configuration names.
  fail2ban.reset();
  const std::string without = metrics();
  EXPECT_EQ(without.find("quorix_fail2ban"), std::string::npos) << without;
  EXPECT_NE(without.find("\n# fail2ban unavailable: not running (no socket at "
                         "/run/fail2ban/fail2ban.sock)\n"),
            std::string::npos)
      << without;
  // promtool must also accept the text with the explanatory comment line in it.
  EXPECT_EQ(promtool(without), "");
}

TEST_F(MetricsRig, TheTextfileIsReplacedWholeOrNotAtAll) {
  const std::string dir = "/run/quorix/metrics", file = dir + "/quorix.prom";
  fs::create_directories(dir);
  writeFile(file, "old\n", 0600);
  device("laptop", account("alice"));
  ::umask(077);
  RunResult written = quorix({"metrics", "--textfile=" + file});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "metrics written to " + file + "\n");
  // The written file must equal what the command prints to stdout.
  EXPECT_EQ(readFile(file), metrics());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "node_exporter runs as its own user";
  auto names = [](const std::string& d) {
    std::string out;
    for (const auto& e : fs::directory_iterator(d)) out += e.path().filename().string() + " ";
    return out;
  };
  // Only the final file may remain in the directory, with no temporary beside it.
  EXPECT_EQ(names(dir), "quorix.prom ");

  // A missing parent directory is an error, and the command does not create it.
  RunResult missing = quorix({"metrics", "--textfile=" + dir + "/none/quorix.prom"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: the directory " + dir + "/none does not exist\n");

  // A full file system: the old file stays whole and no temporary remains.
  const std::string full = dir + "/full";
  fs::create_directories(full);
  // A 4 KiB tmpfs fills up, so writing the metrics fails with ENOSPC. Mounting needs the rig's
  // privileges.
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k"), 0) << std::strerror(errno);
  writeFile(full + "/quorix.prom", "old\n");
  RunResult failed = quorix({"metrics", "--textfile=" + full + "/quorix.prom"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("No space left on device"), std::string::npos) << failed.err;
  EXPECT_EQ(readFile(full + "/quorix.prom"), "old\n");
  EXPECT_EQ(names(full), "quorix.prom ");
  ::umount(full.c_str());

  // The database down: the file still says what is known, and what is not.
  RunResult down = quorix({"metrics"}, "", {{"QUORIX_DB_PORT", "1"}});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_NE(down.out.find("\nquorix_wireguard_up "), std::string::npos) << down.out;
  EXPECT_NE(down.out.find("\n# devices unavailable: "), std::string::npos) << down.out;
  EXPECT_EQ(down.out.find("\nquorix_device_"), std::string::npos) << down.out;
}

// Whoever can swap the collector's directory, or one above it, for a link
// must not make root write elsewhere: no link is followed on the way, and a
// link at the file's own name is replaced, not written through.
TEST_F(MetricsRig, TheTextfileNeverFollowsALink) {
  // "swapped" links to the victim directory, and "above" links to base, so the two refused paths
  // put the link at different depths.
  const std::string base = "/run/quorix/metrics", victim = "/run/quorix/victim";
  fs::create_directories(base + "/real");
  fs::create_directories(victim);
  writeFile(victim + "/quorix.prom", "keep\n");
  fs::create_symlink(victim, base + "/swapped");
  fs::create_symlink(base, "/run/quorix/above");
  const std::string refused[] = {base + "/swapped/quorix.prom",
                                 "/run/quorix/above/real/quorix.prom"};
  for (const std::string& path : refused) {
    RunResult r = quorix({"metrics", "--textfile=" + path});
    EXPECT_EQ(r.status, 1) << path;
    // The error names the parent directory of the refused path, not the file.
    std::string dir = fs::path(path).parent_path();
    EXPECT_EQ(r.err, "Error: the path to " + dir +
                         " goes through a symbolic link: refusing to follow it\n")
        << path;
  }
  EXPECT_EQ(readFile(victim + "/quorix.prom"), "keep\n");
  EXPECT_FALSE(fs::exists(base + "/real/quorix.prom"));

  // A link at the file's own name is allowed. It must be replaced by a regular file while the
  // victim it pointed to keeps its "keep" content.
  fs::create_symlink(victim + "/quorix.prom", base + "/real/quorix.prom");
  RunResult r = quorix({"metrics", "--textfile=" + base + "/real/quorix.prom"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(base + "/real/quorix.prom"));
  EXPECT_EQ(readFile(base + "/real/quorix.prom"), metrics());
  EXPECT_EQ(readFile(victim + "/quorix.prom"), "keep\n");
}

}  // namespace
}  // namespace quorix::testing
