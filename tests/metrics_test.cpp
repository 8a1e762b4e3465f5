// The metrics' text format without the rig: escaping, every source's series,
// a failing source left out with its reason, and the reading of fail2ban's
// answers and configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "core/file.h"
#include "fail2ban/fail2ban.h"
#include "metrics/metrics.h"

namespace quorix::metrics {
namespace {

// Label values escape backslash, quote and LF. Help text escapes backslash and LF but leaves
// quotes alone. Tab, CR and UTF-8 bytes pass unchanged in both.
TEST(MetricsText, EscapesLabelValuesAndHelpAsTheFormatRequires) {
  struct Case {
    std::string in, label, help;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\n", "\\\\n", "\\\\n"},  // a backslash before n is no line feed
      {"tab\there\r", "tab\there\r", "tab\there\r"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeLabel(c.in), c.label) << c.in;
    EXPECT_EQ(escapeHelp(c.in), c.help) << c.in;
  }
}

// Splits on LF and keeps only terminated lines, so a trailing fragment without LF is dropped.
// Rendered text always ends in LF, so nothing of it is lost.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

// Builds one value for every source. laptop's key "K1" matches the single live peer, so only
// laptop gets traffic and handshake series; the rendered text shows the peer's handshake as
// 1767261600, received as 1500 and sent as 3000.
Snapshot everything() {
  Snapshot s;
  s.live.up = true;
  s.live.peers["K1"] = {"10.99.0.2", 1767261600, 1500, 3000, ""};
  s.devices.value = {
      {"laptop", "a\"b", "K1", "", true, 700, 50'000'000},
      // Disabled: wg0 has no peer for it, so no live series.
      {"spare", "", "K2", "admin", false, 0, std::nullopt},
  };
  // idle has no quota (nullopt), so it gets devices and usage lines but no quota line.
  s.accounts.value = {{"a\"b", 700, 1'000'000'000, 1}, {"idle", 0, std::nullopt, 0}};
  s.packages.value = {{"basic", 1}};
  s.deliveries.value = {{"pending", 2}, {"delivered", 0}, {"failed", 1}};
  s.inboxes.value = {{"admin", "root", 3}};
  s.newestBackup.value = Backup{1767225600, 4096};
  s.jails.value = {{"sshd", 2}};
  return s;
}

TEST(MetricsText, RendersEverySourceWithHelpAndType) {
  // The expected text fixes the order of the families and of the series within each family. spare
  // gets no quota line because its quota is nullopt.
  EXPECT_EQ(render(everything()),
            R"(# HELP quorix_wireguard_up 1 when wg0 answers `wg show wg0 dump`, else 0
# TYPE quorix_wireguard_up gauge
quorix_wireguard_up 1
# HELP quorix_device_received_bytes_total Bytes wg0 received from the device since the interface started
# TYPE quorix_device_received_bytes_total counter
quorix_device_received_bytes_total{device="laptop",account="a\"b"} 1500
# HELP quorix_device_sent_bytes_total Bytes wg0 sent to the device since the interface started
# TYPE quorix_device_sent_bytes_total counter
quorix_device_sent_bytes_total{device="laptop",account="a\"b"} 3000
# HELP quorix_device_latest_handshake_timestamp_seconds Unix time of the device's latest handshake with wg0, 0 when none since the interface started
# TYPE quorix_device_latest_handshake_timestamp_seconds gauge
quorix_device_latest_handshake_timestamp_seconds{device="laptop",account="a\"b"} 1767261600
# HELP quorix_device_enabled 1 when the device is enabled, else 0; disabled_by says who switched it off (admin, account or quota)
# TYPE quorix_device_enabled gauge
quorix_device_enabled{device="laptop",account="a\"b",disabled_by=""} 1
quorix_device_enabled{device="spare",account="",disabled_by="admin"} 0
# HELP quorix_device_monthly_usage_bytes Bytes the device sent and received this month
# TYPE quorix_device_monthly_usage_bytes gauge
quorix_device_monthly_usage_bytes{device="laptop",account="a\"b"} 700
quorix_device_monthly_usage_bytes{device="spare",account=""} 0
# HELP quorix_device_quota_bytes The most the device may use this month: the smaller of its own quota and its account's package quota; absent when it has neither
# TYPE quorix_device_quota_bytes gauge
quorix_device_quota_bytes{device="laptop",account="a\"b"} 50000000
# HELP quorix_account_monthly_usage_bytes Bytes the account's devices sent and received this month
# TYPE quorix_account_monthly_usage_bytes gauge
quorix_account_monthly_usage_bytes{account="a\"b"} 700
quorix_account_monthly_usage_bytes{account="idle"} 0
# HELP quorix_account_quota_bytes The monthly quota of the account's package, shared by its devices; absent when none
# TYPE quorix_account_quota_bytes gauge
quorix_account_quota_bytes{account="a\"b"} 1000000000
# HELP quorix_account_devices Devices of the account
# TYPE quorix_account_devices gauge
quorix_account_devices{account="a\"b"} 1
quorix_account_devices{account="idle"} 0
# HELP quorix_package_accounts Accounts on the package
# TYPE quorix_package_accounts gauge
quorix_package_accounts{package="basic"} 1
# HELP quorix_webhook_deliveries Webhook deliveries in the queue by status (pending, delivered, failed)
# TYPE quorix_webhook_deliveries gauge
quorix_webhook_deliveries{status="pending"} 2
quorix_webhook_deliveries{status="delivered"} 0
quorix_webhook_deliveries{status="failed"} 1
# HELP quorix_notifications_unread Unread notifications of an inbox
# TYPE quorix_notifications_unread gauge
quorix_notifications_unread{panel="admin",username="root"} 3
# HELP quorix_backup_newest_timestamp_seconds Unix time of the newest local database backup
# TYPE quorix_backup_newest_timestamp_seconds gauge
quorix_backup_newest_timestamp_seconds 1767225600
# HELP quorix_backup_newest_size_bytes Size of the newest local database backup
# TYPE quorix_backup_newest_size_bytes gauge
quorix_backup_newest_size_bytes 4096
# HELP quorix_fail2ban_banned_addresses Addresses banned in the fail2ban jail
# TYPE quorix_fail2ban_banned_addresses gauge
quorix_fail2ban_banned_addresses{jail="sshd"} 2
)");
}

// Each failing source gives one comment with its reason, on one line, and
// none of its series; the other sources are all there.
TEST(MetricsText, AFailingSourceIsACommentNeverAZero) {
  // fail breaks one source of a full snapshot, comment is the single line expected in its place,
  // and gone lists the series prefixes that must vanish.
  struct Case {
    const char* what;
    void (*fail)(Snapshot&);
    std::string comment;
    std::vector<std::string> gone;
  } cases[] = {
      {"wg0",
       [](Snapshot& s) { s.live = {}; },
       "# wireguard unavailable: wg0 is down or `wg show wg0 dump` failed",
       {"quorix_device_received_bytes_total", "quorix_device_sent_bytes_total",
        "quorix_device_latest_handshake_timestamp_seconds"}},
      {"devices",
       [](Snapshot& s) { s.devices.failure = "Error 2013: Lost connection\nto server"; },
       "# devices unavailable: Error 2013: Lost connection to server",
       {"quorix_device_"}},
      {"accounts",
       [](Snapshot& s) { s.accounts.failure = "gone"; },
       "# accounts unavailable: gone",
       {"quorix_account_"}},
      {"packages",
       [](Snapshot& s) { s.packages.failure = "gone"; },
       "# packages unavailable: gone",
       {"quorix_package_"}},
      {"deliveries",
       [](Snapshot& s) { s.deliveries.failure = "gone"; },
       "# webhook deliveries unavailable: gone",
       {"quorix_webhook_"}},
      {"inboxes",
       [](Snapshot& s) { s.inboxes.failure = "gone"; },
       "# notifications unavailable: gone",
       {"quorix_notifications_"}},
      {"backups",
       [](Snapshot& s) { s.newestBackup.failure = "open /quorix/backup: denied"; },
       "# backups unavailable: open /quorix/backup: denied",
       {"quorix_backup_"}},
      {"fail2ban",
       [](Snapshot& s) { s.jails.failure = "not running\r\n"; },
       "# fail2ban unavailable: not running  ",
       {"quorix_fail2ban_"}},
  };
  // The expected output is the full rendering minus every line, including HELP and TYPE, that
  // starts with one of the case's prefixes.
  const std::vector<std::string> all = lines(render(everything()));
  for (const Case& c : cases) {
    Snapshot s = everything();
    c.fail(s);
    std::vector<std::string> got = lines(render(s)), want;
    for (const std::string& line : all) {
      bool gone = false;
      for (const std::string& prefix : c.gone)
        for (const std::string& start : {prefix, "# HELP " + prefix, "# TYPE " + prefix})
          gone = gone || line.starts_with(start);
      if (!gone) want.push_back(line);
    }
    // Only the wireguard case turns up to false; its value line must then read 0 instead of being
    // dropped.
    if (!s.live.up)
      std::replace(want.begin(), want.end(), std::string("quorix_wireguard_up 1"),
                   std::string("quorix_wireguard_up 0"));
    // Removing the comment and comparing the rest exactly checks that the comment is the only
    // added line and that the order is kept.
    auto comment = std::find(got.begin(), got.end(), c.comment);
    ASSERT_NE(comment, got.end()) << c.what;
    got.erase(comment);
    EXPECT_EQ(got, want) << c.what;
  }
  // A default Snapshot has live.up false, so wireguard_up is still printed as 0. The comments
  // follow in the fixed order of the sources.
  Snapshot none;
  none.devices.failure = none.accounts.failure = none.packages.failure = "down";
  none.deliveries.failure = none.inboxes.failure = none.newestBackup.failure = "down";
  none.jails.failure = "down";
  EXPECT_EQ(render(none),
            "# HELP quorix_wireguard_up 1 when wg0 answers `wg show wg0 dump`, else 0\n"
            "# TYPE quorix_wireguard_up gauge\n"
            "quorix_wireguard_up 0\n"
            "# wireguard unavailable: wg0 is down or `wg show wg0 dump` failed\n"
            "# devices unavailable: down\n"
            "# accounts unavailable: down\n"
            "# packages unavailable: down\n"
            "# webhook deliveries unavailable: down\n"
            "# notifications unavailable: down\n"
            "# backups unavailable: down\n"
            "# fail2ban unavailable: down\n");
}

// Each dict's list is counted as it stands, so a CIDR range counts as one address. An empty list
// gives no jails. Empty text, a socket error message, a stray element or a missing closing bracket
// all throw fail2ban::Error.
TEST(Fail2banBanned, CountsEachJailsAddressesAndRefusesAnythingElse) {
  struct Case {
    std::string output;
    std::string want;  // "jail=count ..." or "error"
  } cases[] = {
      {"[{'sshd': ['192.0.2.7', '2001:db8::1']}, {'panel': []}]\n", "sshd=2 panel=0 "},
      {"[{'recidive': ['198.51.100.0/24']}]", "recidive=1 "},
      {"[]\n", ""},
      {"", "error"},
      {"Failed to access socket path: /var/run/fail2ban/fail2ban.sock", "error"},
      {"[{'sshd': ['192.0.2.7']}, garbage]", "error"},
      {"[{'sshd': ['192.0.2.7']}", "error"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      for (const fail2ban::JailBans& j : fail2ban::parseBannedCounts(c.output))
        got += j.jail + "=" + std::to_string(j.banned) + " ";
    } catch (const fail2ban::Error&) {
      got = "error";
    }
    EXPECT_EQ(got, c.want) << c.output;
  }
}

TEST(Fail2banBanned, FindsTheSocketWhereTheConfigurationPutsIt) {
  char tmpl[] = "/tmp/quorix-f2b-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/fail2ban.d");
  // With no configuration files, the default path is returned.
  EXPECT_EQ(fail2ban::socketPath(dir), "/var/run/fail2ban/fail2ban.sock");
  // Only [Definition] counts, so the socket under [Thread] is ignored.
  replaceFile(dir + "/fail2ban.conf",
              "[Definition]\nloglevel = INFO\nsocket = /run/a.sock\n\n[Thread]\nsocket = /x\n",
              0644);
  EXPECT_EQ(fail2ban::socketPath(dir), "/run/a.sock");
  // A commented socket line is skipped, "=" and ":" both separate key and value, and spaces around
  // "=" are optional.
  replaceFile(dir + "/fail2ban.local", "[Definition]\n# socket = /commented\nsocket=/run/c.sock\n",
              0644);
  replaceFile(dir + "/fail2ban.d/b.conf", "[Definition]\nsocket : /run/b.sock\n", 0644);
  EXPECT_EQ(fail2ban::socketPath(dir), "/run/c.sock") << ".local is read after fail2ban.d/*.conf";
  replaceFile(dir + "/fail2ban.d/z.local", "[Definition]\nsocket = /run/z.sock\n", 0644);
  EXPECT_EQ(fail2ban::socketPath(dir), "/run/z.sock");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorix::metrics
