// settings get and set: the public endpoint in the configuration file.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "core/file.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

// Fixture for the settings command: each test starts on a migrated database, and the runs of
// quorix below read and write the real file at config::kPath.
class Settings : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Returns early when the base setup skipped the test or failed fatally, so migrate() never
    // runs without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    // Clears QUORIX_WG_ENDPOINT from this process's environment, so the endpoint the tests check
    // comes only from the file.
    unsetenv("QUORIX_WG_ENDPOINT");
  }
};

TEST_F(Settings, SetRewritesTheFileAndAudits) {
  // The file holds a comment line and another key around WG_ENDPOINT; the read-back below shows
  // that set replaces only the WG_ENDPOINT line and keeps every other line as it was, in order.
  writeFile(config::kPath, "# installer\nDB_HOST=127.0.0.1\nWG_ENDPOINT=old.example\n", 0600);
  RunResult r = quorix({"settings", "set", "--endpoint=vpn.example.net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "endpoint set to vpn.example.net\n");
  EXPECT_EQ(readFileOrThrow(config::kPath),
            "# installer\nDB_HOST=127.0.0.1\nWG_ENDPOINT=vpn.example.net\n");
  EXPECT_EQ(quorix({"settings", "get"}).out, "vpn.example.net\n");
  // One audit row, with action, target and detail separated by tabs.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log"),
            "settings.set\tendpoint\tvpn.example.net\n");
}

TEST_F(Settings, Refusals) {
  writeFile(config::kPath, "WG_ENDPOINT=keep.example\n", 0600);
  // Each flag set must be refused: no flag, an empty value, a host with a port, a bracketed IPv6
  // address, and a value with spaces, a hash and brackets.
  for (std::vector<std::string> flags : {std::vector<std::string>{},
                                         {"--endpoint="},
                                         {"--endpoint=host:51820"},
                                         {"--endpoint=[2001:db8::1]"},
                                         {"--endpoint=fe80::1%a b#[Peer] = x"}}) {
    // --output=json comes before the subcommand, so the refusal is printed as JSON carrying a
    // "key" field.
    std::vector<std::string> args = {"--output=json", "settings", "set"};
    args.insert(args.end(), flags.begin(), flags.end());
    RunResult r = quorix(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"key\": \"invalid_endpoint\""), std::string::npos) << r.out;
  }
  // Not one of the refused runs touched the file.
  EXPECT_EQ(readFileOrThrow(config::kPath), "WG_ENDPOINT=keep.example\n");
  // With the file gone, even a valid endpoint cannot be written; the run reports
  // settings_write_failed and does not create the file.
  std::filesystem::remove(config::kPath);
  RunResult r = quorix({"--output=json", "settings", "set", "--endpoint=1.2.3.4"});
  EXPECT_NE(r.out.find("\"key\": \"settings_write_failed\""), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(config::kPath));
  // get prints an empty line when no file is there.
  EXPECT_EQ(quorix({"settings", "get"}).out, "\n");
  // Neither the refusals nor the failed write left an audit row.
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
}

}  // namespace
}  // namespace quorix::testing
