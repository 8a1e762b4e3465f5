/*
 * Checks that config::load fills in defaults, then values from the file, then QUORIX_ environment
 * variables, and that config::set rewrites one key in the file. Each test works on quorix.conf in
 * a temporary directory named after the process id, which TearDown removes. The database and
 * endpoint variables are unset first, because an environment value wins over the file even when it
 * is empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "config/config.h"
#include "core/file.h"
#include "support/rig.h"

namespace quorix::config {
namespace {

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"QUORIX_DB_HOST", "QUORIX_DB_PORT", "QUORIX_DB_USER", "QUORIX_DB_PASS",
                          "QUORIX_DB_NAME", "QUORIX_WG_ENDPOINT"})
      unsetenv(v);
    dir_ = std::filesystem::temp_directory_path() / ("quorix-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "quorix.conf").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& text, int mode = 0600) { testing::writeFile(path_, text, mode); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ConfigFile, MissingFileGivesDefaults) {
  Config c = load(path_);
  EXPECT_EQ(c.dbHost, "127.0.0.1");
  EXPECT_EQ(c.dbPort, "3306");
  EXPECT_EQ(c.dbUser, "quorix");
  EXPECT_EQ(c.dbPass, "");
  EXPECT_EQ(c.dbName, "quorix");
  EXPECT_EQ(c.wgEndpoint, "");
}

// The key and the value are trimmed of spaces and carriage returns. The value runs from the first
// '=' and has no inline comment, and the last duplicate wins. Keys are case-sensitive, so db_name
// is ignored. Unknown keys and lines without '=' are skipped, an indented # still starts a
// comment, and quotes stay in the value.
TEST_F(ConfigFile, LineRules) {
  write(
      "# comment\r\n"
      "  WG_ENDPOINT = vpn.example.net \r\n"
      "DB_PASS=a=b#c\n"
      "DB_USER=first\n"
      "DB_USER=second\n"
      "db_name=lower\n"
      "UNKNOWN=x\n"
      "no equals sign\n"
      "   # DB_HOST=commented\n"
      "DB_PORT=\"3307\"\n");
  Config c = load(path_);
  EXPECT_EQ(c.wgEndpoint, "vpn.example.net");
  EXPECT_EQ(c.dbPass, "a=b#c");
  EXPECT_EQ(c.dbUser, "second");
  EXPECT_EQ(c.dbName, "quorix");
  EXPECT_EQ(c.dbHost, "127.0.0.1");
  EXPECT_EQ(c.dbPort, "\"3307\"");
}

TEST_F(ConfigFile, EnvironmentWinsEvenWhenEmpty) {
  write("DB_PASS=secret\nDB_HOST=db.local\n");
  setenv("QUORIX_DB_PASS", "", 1);
  setenv("QUORIX_DB_NAME", "other", 1);
  Config c = load(path_);
  EXPECT_EQ(c.dbPass, "");
  EXPECT_EQ(c.dbName, "other");
  EXPECT_EQ(c.dbHost, "db.local");
}

// Both WG_ENDPOINT lines, the indented one too, become KEY=value. The inner blank line stays, and
// the trailing run of blank lines is dropped.
TEST_F(ConfigFile, SetRewritesEveryLineOfTheKeyAndKeepsTheRest) {
  write("# head\nWG_ENDPOINT=old\n\nDB_HOST=h\n  WG_ENDPOINT = older\n\n\n\n");
  set("WG_ENDPOINT", "vpn.example.net", path_);
  EXPECT_EQ(readFileOrThrow(path_),
            "# head\nWG_ENDPOINT=vpn.example.net\n\nDB_HOST=h\nWG_ENDPOINT=vpn.example.net\n");
}

TEST_F(ConfigFile, SetAppendsAMissingKey) {
  // A last line with no newline gets one before the appended key.
  write("DB_HOST=h");
  set("WG_ENDPOINT", "1.2.3.4", path_);
  EXPECT_EQ(readFileOrThrow(path_), "DB_HOST=h\nWG_ENDPOINT=1.2.3.4\n");
}

// The stale 0644 temporary file must neither lend its mode nor survive the call.
TEST_F(ConfigFile, SetKeepsTheModeEvenOverAStaleTemporaryFile) {
  write("DB_PASS=s\n", 0600);
  testing::writeFile(path_ + ".tmp", "stale", 0644);
  set("WG_ENDPOINT", "e", path_);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

TEST_F(ConfigFile, SetRefusals) {
  write("DB_HOST=h\n");
  // A newline in a value or a carriage return in a key is refused, and the file is left untouched.
  // A missing file is an error and is not created.
  EXPECT_THROW(set("WG_ENDPOINT", "a\nDB_HOST=evil", path_), std::invalid_argument);
  EXPECT_THROW(set("WG_ENDPOINT\r", "a", path_), std::invalid_argument);
  EXPECT_EQ(readFileOrThrow(path_), "DB_HOST=h\n");
  std::string missing = (dir_ / "absent.conf").string();
  EXPECT_THROW(set("WG_ENDPOINT", "a", missing), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace quorix::config
