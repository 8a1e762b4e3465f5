// Reading fail2ban-client's output, the overrides file, and which bans the
// commands refuse before asking fail2ban.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/file.h"
#include "fail2ban/fail2ban.h"
#include "support/rig.h"

namespace quorix::testing {
namespace {

namespace f2b = fail2ban;

// The local time of a wall-clock reading, as fail2ban prints its ends.
std::time_t local(const char* text) {
  std::tm tm{};
  strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Answers every client call with `out`, remembering the arguments.
class FakeClient {
 public:
  explicit FakeClient(proc::Output out) : saved_(f2b::client()) {
    f2b::client() = [this, out](const std::vector<std::string>& args) {
      calls.push_back(args);
      return out;
    };
  }
  ~FakeClient() { f2b::client() = saved_; }
  std::vector<std::vector<std::string>> calls;

 private:
  f2b::ClientFn saved_;
};

proc::Output printed(std::string out, int status = 0) {
  proc::Output o;
  o.started = true;
  o.status = status;
  o.out = std::move(out);
  return o;
}

TEST(Fail2banJails, ReadsTheJailListLine) {
  struct Case {
    std::string status;
    std::vector<std::string> jails;
  } cases[] = {
      {"Status\n|- Number of jail:\t2\n`- Jail list:\tsshd, quorix-admin\n",
       {"sshd", "quorix-admin"}},
      {"`- Jail list:   a ,b,  c  \n", {"a", "b", "c"}},
      {"Status\n|- Number of jail:\t0\n`- Jail list:\t\n", {}},
      {"`- Jail list:\tsshd\n`- Jail list:\tother\n", {"sshd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(f2b::parseJailList(c.status), c.jails) << c.status;
  try {
    f2b::parseJailList("Status\n|- Number of jail:\t0\n");
    ADD_FAILURE() << "no jail list accepted";
  } catch (const f2b::Error& e) {
    EXPECT_STREQ(e.what(), "could not find \"Jail list:\" in fail2ban-client status output");
  }
}

TEST(Fail2banBans, ReadsEachLineAndKeepsTheUnreadable) {
  std::vector<f2b::BannedIP> bans = f2b::parseBans(
      "10.0.0.0/8 \t2024-05-01 10:00:00 + 600 = 2024-05-01 10:10:00\n"
      "   \n"
      "\n"
      "2001:db8::1 \t2024-05-01 10:00:00 + -1 = 9999-12-31 23:59:59\n"
      "192.0.2.7 \t2024-05-01 10:00:00 + 600 = 2024-02-30 10:10:00\n"
      "192.0.2.8 \t2024-05-01 10:00:00 + 600 = 24-05-01 10:10:00\n"
      "  some line fail2ban never printed \n"
      "\n\n");
  ASSERT_EQ(bans.size(), 5u);
  EXPECT_EQ(bans[0].ip, "10.0.0.0/8");
  EXPECT_EQ(bans[0].unbanAt, local("2024-05-01 10:10:00"));
  EXPECT_FALSE(bans[0].permanent);
  EXPECT_EQ(bans[1].ip, "2001:db8::1");
  EXPECT_TRUE(bans[1].permanent);
  EXPECT_FALSE(bans[1].unbanAt);
  for (size_t i : {2, 3, 4}) {
    EXPECT_FALSE(bans[i].unbanAt) << bans[i].ip;
    EXPECT_FALSE(bans[i].permanent) << bans[i].ip;
  }
  EXPECT_EQ(bans[2].ip, "192.0.2.7");
  EXPECT_EQ(bans[4].ip, "some line fail2ban never printed");
  EXPECT_TRUE(f2b::parseBans("\n").empty());
}

// Times are shown in the server's zone, with its offset.
TEST(Fail2banBans, RowsShowTheEndAndWhatIsLeftOfIt) {
  const char* saved = std::getenv("TZ");
  std::string before = saved ? saved : "";
  setenv("TZ", "<+02>-2", 1);
  tzset();
  std::time_t end = local("2024-05-01 10:10:00");
  nlohmann::json running = f2b::banRow({"192.0.2.7", end, false}, end - 90);
  EXPECT_EQ(running, (nlohmann::json{{"ip", "192.0.2.7"},
                                     {"permanent", false},
                                     {"remaining_seconds", 90},
                                     {"unban_at", "2024-05-01T10:10:00+02:00"}}));
  EXPECT_EQ(f2b::banRow({"192.0.2.7", end, false}, end + 3600)["remaining_seconds"], 0);
  EXPECT_EQ(f2b::banRow({"10.0.0.0/8", std::nullopt, true}, end),
            (nlohmann::json{{"ip", "10.0.0.0/8"}, {"permanent", true}}));
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(f2b::banRow({"192.0.2.7", end, false}, end)["unban_at"], "2024-05-01T08:10:00Z");
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Fail2banClient, FailuresCarryTheRunErrorAndTheOutputUnchanged) {
  {
    FakeClient fake(printed("ERROR  Failed to access socket path\n", 255));
    try {
      f2b::banIP("sshd", "192.0.2.7");
      ADD_FAILURE() << "ban succeeded";
    } catch (const f2b::Error& e) {
      EXPECT_STREQ(e.what(), "exit status 255: ERROR  Failed to access socket path\n");
    }
    EXPECT_FALSE(f2b::isJail("sshd"));
  }
  {
    FakeClient fake(printed("many\n"));
    try {
      f2b::getThresholds("sshd");
      ADD_FAILURE() << "a word read as a number";
    } catch (const f2b::Error& e) {
      EXPECT_STREQ(e.what(), "unexpected maxretry value for jail \"sshd\": \"many\\n\"");
    }
    EXPECT_EQ(fake.calls.size(), 1u);
  }
  FakeClient fake(printed(" 0\n"));
  EXPECT_EQ(f2b::unbanIP("10.1.2.3"), 0);
  EXPECT_EQ(fake.calls.back(), (std::vector<std::string>{"unban", "10.1.2.3"}));
}

TEST(IpbanCovers, ABanCoversTheRequesterWhenItHoldsTheAddress) {
  struct Case {
    const char *target, *current;
    bool covered;
  } cases[] = {
      {"10.0.0.0/8", "10.9.9.9", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"203.0.113.5", "203.0.113.5", true},
      {"203.0.113.5", "203.0.113.6", false},
      {"203.0.113.5", "::ffff:203.0.113.5", true},
      {"2001:db8::/32", "2001:db8::7", true},
      {"::/0", "10.9.9.9", false},
      {"0.0.0.0/0", "2001:db8::7", false},
      {"10.0.0.0/8", "", false},
      {"10.0.0.0/8", "not an address", false},
      {"10.0.0.0/8", "10.0.0.0/8", false},
      {"junk", "10.9.9.9", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f2b::covers(c.target, c.current), c.covered) << c.target << " " << c.current;
}

TEST(IpbanLoopback, AnyBlockHoldingALoopbackAddressIsRefused) {
  for (const char* block :
       {"127.0.0.1", "127.0.0.0/8", "0.0.0.0/0", "::1", "::/1", "::/0", "::/127", "0.0.0.0/1"})
    EXPECT_TRUE(f2b::holdsLoopback(block)) << block;
  for (const char* block : {"128.0.0.0/1", "10.0.0.0/8", "::", "::2/127", "8000::/1", "127.0.0.2"})
    EXPECT_FALSE(f2b::holdsLoopback(block)) << block;
}

TEST(Fail2banOverride, OnlyJailNamesAndBoundedValuesReachTheFile) {
  using O = fail2ban::Override;
  const std::string jail = "invalid jail name";
  struct Case {
    O row;
    std::string why;
  } cases[] = {
      {O{"sshd", 3, std::nullopt, std::nullopt}, ""},
      {O{"nginx-http-auth", 1000, 31536000, 1}, ""},
      {O{"quorix_admin.v2", std::nullopt, std::nullopt, std::nullopt}, ""},
      {O{"sshd]\nmaxretry = 1\n[panel", 3, {}, {}}, jail},
      {O{"sshd]", 3, {}, {}}, jail},
      {O{"[sshd", 3, {}, {}}, jail},
      {O{"my jail", 3, {}, {}}, jail},
      {O{"sshd\r", 3, {}, {}}, jail},
      {O{"", 3, {}, {}}, jail},
      {O{"-sshd", 3, {}, {}}, jail},
      {O{std::string(51, 'a'), 3, {}, {}}, jail},
      {O{"DEFAULT", 3, {}, {}}, jail},
      {O{"default", 3, {}, {}}, jail},
      {O{"INCLUDES", 3, {}, {}}, jail},
      {O{"sshd", 0, {}, {}}, "maxretry out of bounds"},
      {O{"sshd", 1001, {}, {}}, "maxretry out of bounds"},
      {O{"sshd", {}, 31536001, {}}, "findtime out of bounds"},
      {O{"sshd", {}, {}, -1}, "bantime out of bounds"},
  };
  for (const Case& c : cases) EXPECT_EQ(fail2ban::overrideProblem(c.row), c.why) << c.row.jail;
}

class Fail2banSync : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    std::filesystem::create_directories("/etc/fail2ban/jail.d");
  }
  std::string file() { return readFile(f2b::kOverridesPath).value_or("<missing>"); }
  void noTemporary() {
    for (const auto& e : std::filesystem::directory_iterator("/etc/fail2ban/jail.d"))
      EXPECT_FALSE(e.path().filename().string().starts_with(".zz-quorix-ipban-")) << e.path();
  }
};

constexpr const char* kHeader =
    "# managed by quorix \u2014 do not edit by hand, see `quorix ipban configure`\n";

TEST_F(Fail2banSync, WritesOneSectionPerJailWithItsSetValues) {
  f2b::sync(db());
  EXPECT_EQ(file(), kHeader);
  db().exec(
      "INSERT INTO ipban_overrides (id, jail, maxretry, findtime, bantime) VALUES"
      " ('1', 'sshd', 3, NULL, 600), ('2', 'recidive', NULL, NULL, NULL),"
      " ('3', 'admin', 1000, 31536000, 1)");
  f2b::sync(db());
  EXPECT_EQ(file(), std::string(kHeader) +
                        "\n[admin]\nmaxretry = 1000\nfindtime = 31536000\nbantime = 1\n"
                        "\n[recidive]\n"
                        "\n[sshd]\nmaxretry = 3\nbantime = 600\n");
  struct stat st {};
  ASSERT_EQ(::stat(f2b::kOverridesPath, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  noTemporary();
}

TEST_F(Fail2banSync, AFailedRenameKeepsTheOldFileAndNoTemporary) {
  writeFile(f2b::kOverridesPath, "old\n");
  f2b::RenameFn saved = f2b::renameFile();
  f2b::renameFile() = [](const std::string&, const std::string&) {
    throw std::runtime_error("rename refused");
  };
  EXPECT_THROW(f2b::sync(db()), std::runtime_error);
  f2b::renameFile() = saved;
  EXPECT_EQ(file(), "old\n");
  noTemporary();
}

}  // namespace
}  // namespace quorix::testing
