// The message of the day: cleaned, limited, replaced whole in this
// process's private /etc.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/file.h"
#include "motd/motd.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// CR LF becomes LF, a lone CR is dropped, and ESC and DEL are dropped while the text after them
// stays. C1 controls are removed but a no-break space is kept, and an invalid byte becomes the
// three-byte replacement character.
TEST(CleanMotd, KeepsLineFeedsTabsAndPrintableTextOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"lone\rcr\x7f\tend", "lonecr\tend"},
      {"c1:\xc2\x85:\xc2\x9f:\xc2\xa0", "c1:::\xc2\xa0"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      {"\r\r\n", "\n"},
  };
  // The cleaned output is shown JSON-escaped in failure messages, so control bytes stay visible.
  for (const Case& c : cases) EXPECT_EQ(motd::cleanMotd(c.in), c.out) << json(c.out).dump();
}

// Each test starts from a migrated database and with no file at motd::kPath.
class Motd : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    std::filesystem::remove(motd::kPath);
  }
  // The stored text as printed, or the error key.
  std::string set(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--output=json", "motd", "set"});
    last_ = quorix(args, input);
    json j = json::parse(last_.out, nullptr, false);
    if (!j.value("success", false)) return "error " + j["errors"].value("key", "?");
    return j["results"]["motd"][0]["text"];
  }
  // "(missing)" stands for a file that could not be read.
  std::string stored() { return readFile(motd::kPath).value_or("(missing)"); }
  RunResult last_;
};

TEST_F(Motd, StoresTheCleanedTextWithOneFinalLineFeedAndAudits) {
  json got = json::parse(quorix({"--output=json", "motd", "get"}).out);
  EXPECT_EQ(got["results"]["motd"][0]["text"], "") << "no /etc/motd is no message";

  EXPECT_EQ(set({}, "Welcome\r\nto \x1b[1msrv\r\n"), "Welcome\nto [1msrv\n");
  EXPECT_EQ(stored(), "Welcome\nto [1msrv\n");
  struct stat st;
  ASSERT_EQ(::stat(motd::kPath, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The plain output adds a blank line and the file's path after the text.
  EXPECT_EQ(quorix({"motd", "get"}).out, "Welcome\nto [1msrv\n\n(/etc/motd)\n");

  EXPECT_EQ(set({"--text=Hello"}, "ignored\n"), "Hello\n") << "--text wins over stdin";
  EXPECT_EQ(set({"--text="}, "ignored\n"), "") << "even empty";
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(quorix({"motd", "set", "--text=Hi"}).out, "/etc/motd updated\n");
  // The detail is the stored size including the final LF: "Welcome\nto [1msrv\n" is 8 + 10 = 18
  // bytes, "Hello\n" is 6, "" is 0 and "Hi\n" is 3.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log ORDER BY id"),
            "motd.set\t/etc/motd\t18 bytes\n"
            "motd.set\t/etc/motd\t6 bytes\n"
            "motd.set\t/etc/motd\t0 bytes\n"
            "motd.set\t/etc/motd\t3 bytes\n");
}

// The limit is on the cleaned text as given, before a final line feed is
// added.
TEST_F(Motd, LimitsTheCleanedTextTo4096Bytes) {
  // Exactly 4096 bytes are accepted and stored as 4097 once the final LF is added.
  std::string full(4096, 'a');
  EXPECT_EQ(set({}, full), full + "\n");
  EXPECT_EQ(stored().size(), 4097u);
  EXPECT_EQ(set({}, full + "\n"), "error motd_too_long") << "the line feed given is counted";

  std::string crlf;
  for (int i = 0; i < 1200; i++) crlf += "abc\r\n";  // 6,000 bytes, 4,800 once cleaned
  EXPECT_EQ(set({}, crlf), "error motd_too_long");
  std::string shorter;
  for (int i = 0; i < 1024; i++) shorter += "abc\r\n";  // 5,120 bytes, 4,096 once cleaned
  EXPECT_EQ(set({}, shorter).size(), 4096u);

  std::string before = stored();
  // A 0xFF byte becomes a three-byte replacement character, pushing the cleaned text to 4099
  // bytes. The 100000-byte input is well over the limit.
  for (const std::string& input : {full + "a", full + "\xff", std::string(100000, 'b')})
    EXPECT_EQ(set({}, input), "error motd_too_long");
  EXPECT_EQ(set({"--text=" + full + "a"}), "error motd_too_long");
  EXPECT_EQ(json::parse(last_.out)["errors"]["msg"], "the message is limited to 4096 bytes");
  EXPECT_EQ(stored(), before);
  // Only the two successful sets, full and shorter, left audit entries.
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "2\n");
}

TEST_F(Motd, AFailedWriteLeavesNoAuditEntry) {
  // A directory at the motd path makes the write fail.
  std::filesystem::create_directories(motd::kPath);
  EXPECT_EQ(set({"--text=Hello"}), "error motd_write_failed");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
  // No temporary file with "motd.tmp" in its name may remain in /etc after the failure.
  for (const auto& e : std::filesystem::directory_iterator("/etc"))
    EXPECT_EQ(e.path().filename().string().find("motd.tmp"), std::string::npos);
}

}  // namespace
}  // namespace quorix::testing
