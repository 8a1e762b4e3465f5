// Monthly quotas: the figures read from the database, which quota a device
// has reached, and the pass that switches devices off and back on.
#include <gtest/gtest.h>

#include <functional>

#include "core/uuid.h"
#include "quota/quota.h"
#include "support/quota_fixture.h"

namespace quorix::testing {
namespace {

// Each case is checked only through reason(), which compares used bytes against the quota in MB
// multiplied by 1'000'000: 1000 MB is reached at exactly 1'000'000'000 bytes and not at one byte
// less. The account's quota is tested before the device's, so when both are reached the answer is
// "account". A quota of 0 or below never triggers, even at the largest 64-bit usage. 2'000'000'000
// MB becomes 2e15 bytes, which only a 64-bit product can hold.
TEST(QuotaReason, Boundaries) {
  struct Case {
    int packageMb, deviceMb;
    std::uint64_t accountUsed, deviceUsed;
    std::string want;
  } cases[] = {
      {1000, 0, 1'000'000'000, 0, "account"},
      {1000, 0, 999'999'999, 0, ""},
      {0, 50, 0, 50'000'000, "device"},
      {0, 50, 0, 49'999'999, ""},
      {1000, 50, 1'000'000'000, 50'000'000, "account"},
      {1000, 50, 999'999'999, 50'000'000, "device"},
      {0, 0, ~0ULL, ~0ULL, ""},
      {-1, -1, ~0ULL, ~0ULL, ""},
      // Products beyond 32 bits must not wrap.
      {2'000'000'000, 0, 1'999'999'999'999'999, 0, ""},
      {2'000'000'000, 0, 2'000'000'000'000'000, 0, "account"},
  };
  // The streamed figures name the failing case, because these cases carry no name of their own.
  for (const auto& c : cases) {
    quota::Row row;
    row.packageQuotaMb = c.packageMb;
    row.deviceQuotaMb = c.deviceMb;
    row.accountUsed = c.accountUsed;
    row.deviceUsed = c.deviceUsed;
    EXPECT_EQ(row.reason(), c.want)
        << c.packageMb << " " << c.deviceMb << " " << c.accountUsed << " " << c.deviceUsed;
  }
}

// Each case rebuilds the database, runs one enforce pass and checks three things: the changes it
// reports, each device's final state, and that a second pass reports nothing. Change lines read as
// action, device, account, reason, usage in whole MB, then the quota in MB. Changes come in
// creation order, while states are sorted by name.
TEST_F(Quota, EnforceCases) {
  struct Case {
    const char* name;
    std::function<void(Quota&)> setup;
    std::vector<std::string> changes;
    // One "name\tstate\tdisabledBy" line per device, sorted by name, with "-" when disabledBy is
    // empty.
    std::string states;  // afterwards, by name
  } cases[] = {
      {"account over its package quota: every enabled device off",
       [](Quota& t) {
         std::string acme = t.account("acme", t.package(1000));
         // 1'000'999'999 bytes shows as 1000 in the change lines, so the usage in MB is truncated,
         // not rounded.
         t.usage(acme, 1'000'999'999);
         t.device("b-phone", acme);
         // The device's own 5000 MB quota does not protect it, because a reached account quota
         // switches off every enabled device.
         t.device("a-laptop", acme, 5000);
         // This device is already off and marked "admin", so it yields no change and keeps its
         // mark.
         t.device("c-tablet", acme, std::nullopt, "admin");
       },
       {"disable,b-phone,acme,account,1000,1000", "disable,a-laptop,acme,account,1000,1000"},
       "a-laptop\tdisable\tquota\nb-phone\tdisable\tquota\nc-tablet\tdisable\tadmin\n"},
      {"own quota reached, account under its quota: that device only",
       [](Quota& t) {
         std::string acme = t.account("acme", t.package(1000));
         // One byte under 1000 MB leaves the account unreached, so only device quotas can act.
         t.usage(acme, 999'999'999);
         std::string d1 = t.device("d1", acme, 50);
         t.traffic(d1, 20'000'000, 10'000'000, 0);  // the month's first hour counts
         // Both directions are summed: 20M + 10M + 0 + 20M = 50'000'000, which reaches 50 MB
         // exactly.
         t.traffic(d1, 0, 20'000'000, 5);
         std::string d2 = t.device("d2", acme, 50);
         // One byte short of 50 MB, so d2 stays on.
         t.traffic(d2, 49'999'999, 0);
       },
       {"disable,d1,acme,device,50,50"},
       "d1\tdisable\tquota\nd2\tenable\t-\n"},
      {"both reached: the account's prevails",
       [](Quota& t) {
         std::string acme = t.account("acme", t.package(1000));
         t.usage(acme, 1'500'000'000);
         // 60 MB also exceeds d1's own 50 MB, yet the change names the account with 1500 and 1000.
         t.traffic(t.device("d1", acme, 50), 60'000'000, 0);
       },
       {"disable,d1,acme,account,1500,1000"},
       "d1\tdisable\tquota\n"},
      {"no quota anywhere",
       [](Quota& t) {
         // A package quota of 0, a device quota left out or set to 0, and an account without a
         // package all mean no limit, even at 1e12 bytes.
         std::string acme = t.account("acme", t.package(0));
         t.usage(acme, 1'000'000'000'000);
         t.traffic(t.device("d1", acme), 1'000'000'000'000, 0);
         t.traffic(t.device("d2", acme, 0), 1'000'000'000'000, 0);
         t.traffic(t.device("d3", t.account("solo")), 1'000'000'000'000, 0);
       },
       {},
       "d1\tenable\t-\nd2\tenable\t-\nd3\tenable\t-\n"},
      {"last month's traffic does not count",
       [](Quota& t) {
         std::string acme = t.account("acme", t.package(1000));
         // The true flag stores the usage as last month's, which the account figures ignore.
         t.usage(acme, 5'000'000'000, true);
         std::string d1 = t.device("d1", acme, 50);
         t.traffic(d1, 1'000'000'000, 0, -1);  // the previous month's last hour
         t.traffic(d1, 1'000'000, 0);
       },
       {},
       "d1\tenable\t-\n"},
      {"switches by an administrator or the customer are kept",
       [](Quota& t) {
         std::string acme = t.account("acme", t.package(1000));
         // Only last month's usage exists, so the account is under its quota here.
         t.usage(acme, 2'000'000'000, true);
         t.device("d1", acme, std::nullopt, "admin");
         t.device("d2", acme, std::nullopt, "account");
         // d3 is over its own 50 MB but was switched off by an administrator, so it keeps that
         // mark, as d1 and d2 keep theirs.
         t.traffic(t.device("d3", acme, 50, "admin"), 60'000'000, 0);
       },
       {},
       "d1\tdisable\tadmin\nd2\tdisable\taccount\nd3\tdisable\tadmin\n"},
      {"marked by quota and under its quotas again: back on",
       [](Quota& t) {
         std::string acme = t.account("acme", t.package(1000));
         t.usage(acme, 2'000'000'000, true);  // a new month began
         // 60 MB is under the raised 100 MB quota, so the quota mark is lifted. Enable lines carry
         // an empty reason and 0,0.
         t.traffic(t.device("raised", acme, 100, "quota"), 60'000'000, 0);
         t.device("newmonth", acme, std::nullopt, "quota");
         // Still over 50 MB and already off by quota, so there is no change line.
         t.traffic(t.device("still", acme, 50, "quota"), 60'000'000, 0);
       },
       {"enable,raised,acme,,0,0", "enable,newmonth,acme,,0,0"},
       "newmonth\tenable\t-\nraised\tenable\t-\nstill\tdisable\tquota\n"},
      {"without an account only its own quota counts",
       [](Quota& t) {
         // An empty account id gives an empty account field in the change line. Only the device
         // quota is checked.
         t.traffic(t.device("lone", "", 50), 50'000'000, 0);
         t.traffic(t.device("free", ""), 1'000'000'000'000, 0);
       },
       {"disable,lone,,device,50,50"},
       "free\tenable\t-\nlone\tdisable\tquota\n"},
  };
  for (const auto& c : cases) {
    // clear() empties the tables so that each case starts from nothing.
    clear();
    c.setup(*this);
    quota::Pass first = quota::enforce(db());
    // The message is built only when the expectation fails, that is only when error is set, so
    // what() has an error to read.
    EXPECT_FALSE(first.error) << c.name << ": " << first.error->what();
    EXPECT_EQ(lines(first.changes), c.changes) << c.name;
    EXPECT_EQ(states(), c.states) << c.name;
    // Reporting no changes on a repeat pass shows that enforce acts only on devices whose state
    // differs from what their quotas require.
    quota::Pass second = quota::enforce(db());
    // As above, the message indexes changes[0] only when changes is not empty.
    EXPECT_TRUE(second.changes.empty()) << c.name << ": " << lines(second.changes)[0];
  }
}

// deviceUsed counts 1+2 and 10+20 but not the 100+200 written at -1, so the total is 33.
// accountUsed takes only this month's 456, not the 123 flagged as last month's.
TEST_F(Quota, RowsCarryTheFigures) {
  std::string acme = account("acme", package(1000));
  usage(acme, 123, true);
  usage(acme, 456);
  std::string d1 = device("d1", acme, 50, "admin");
  traffic(d1, 1, 2);
  traffic(d1, 10, 20, 1);
  traffic(d1, 100, 200, -1);
  // A device without an account reads back with empty names and zero quotas and usage, not as a
  // missing row.
  std::string d2 = device("d2", "");
  auto all = quota::rows(db());
  ASSERT_EQ(all.size(), 2u);
  const quota::Row& r = all[0];
  EXPECT_EQ(r.id, d1);
  EXPECT_EQ(r.name, "d1");
  EXPECT_EQ(r.state, "disable");
  EXPECT_EQ(r.disabledBy, "admin");
  EXPECT_EQ(r.accountId, acme);
  EXPECT_EQ(r.account, "acme");
  EXPECT_EQ(r.deviceQuotaMb, 50);
  EXPECT_EQ(r.packageQuotaMb, 1000);
  EXPECT_EQ(r.deviceUsed, 33u);
  EXPECT_EQ(r.accountUsed, 456u);
  const quota::Row& lone = all[1];
  EXPECT_EQ(lone.id, d2);
  EXPECT_EQ(lone.accountId, "");
  EXPECT_EQ(lone.account, "");
  EXPECT_EQ(lone.disabledBy, "");
  EXPECT_EQ(lone.deviceQuotaMb, 0);
  EXPECT_EQ(lone.packageQuotaMb, 0);
  EXPECT_EQ(lone.deviceUsed, 0u);
  EXPECT_EQ(lone.accountUsed, 0u);
}

TEST_F(Quota, RowsOrderByCreationThenName) {
  std::string acme = account("acme");
  device("zeta", acme);
  device("beta", acme);
  device("alpha", acme);
  // zeta and alpha get one shared creation time, and it sorts before beta's, so they come first,
  // ordered between themselves by name.
  db().exec("UPDATE devices SET created_at = '2025-01-01' WHERE name IN ('zeta', 'alpha')");
  std::vector<std::string> names;
  for (const auto& r : quota::rows(db())) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "zeta", "beta"}));
}

// The second device is not looked up; it only makes sure that rowFor returns the one row asked
// for.
TEST_F(Quota, RowForReadsOneDeviceById) {
  std::string acme = account("acme", package(1000));
  usage(acme, 1'000'000'000);
  std::string phone = device("Phone", acme);
  device("tablet", "", 10);
  auto row = quota::rowFor(db(), phone);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Phone");
  EXPECT_EQ(row->reason(), "account");
  EXPECT_EQ(row->accountUsed, 1'000'000'000u);
  // Names are no keys here: "phone" would find "Phone" in the database.
  EXPECT_FALSE(quota::rowFor(db(), "Phone"));
  EXPECT_FALSE(quota::rowFor(db(), "phone"));
  EXPECT_FALSE(quota::rowFor(db(), newUuid()));
}

TEST_F(Quota, AccountOverBoundaries) {
  struct Case {
    const char* name;
    int packageMb;  // < 0: no package
    unsigned long long thisMonth, lastMonth;
    bool want;
  } cases[] = {
      {"exactly the quota", 1000, 1'000'000'000, 0, true},
      {"one byte less", 1000, 999'999'999, 0, false},
      {"no usage row", 1000, 0, 0, false},
      {"last month only", 1000, 0, 5'000'000'000, false},
      {"quota 0", 0, 5'000'000'000, 0, false},
      {"no package", -1, 5'000'000'000, 0, false},
  };
  for (const auto& c : cases) {
    clear();
    // A negative packageMb gives an empty package id, which creates the account with no package.
    std::string id = account("acme", c.packageMb < 0 ? "" : package(c.packageMb));
    // A zero amount skips the usage row altogether, which gives the "no usage row" case.
    if (c.thisMonth) usage(id, c.thisMonth);
    if (c.lastMonth) usage(id, c.lastMonth, true);
    EXPECT_EQ(quota::accountOver(db(), id), c.want) << c.name;
  }
  // An account id that does not exist reads as not over.
  EXPECT_FALSE(quota::accountOver(db(), newUuid()));
}

TEST_F(Quota, AFailingUpdateEndsThePass) {
  // A 1 MB package and 1'000'000 bytes of usage mean the account quota is reached exactly.
  std::string acme = account("acme", package(1));
  usage(acme, 1'000'000);
  device("d1", acme);
  device("d2", acme);
  device("d3", acme);
  // A MariaDB trigger that rejects only d2's update. d1 is updated before it and d3 would come
  // after it.
  db().exec(
      "CREATE TRIGGER refuse_d2 BEFORE UPDATE ON devices FOR EACH ROW BEGIN"
      " IF NEW.name = 'd2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused d2'; END IF;"
      " END");
  // The pass stops at d2's failure. It reports d1's change, which stays committed, and leaves d3
  // untouched.
  quota::Pass pass = quota::enforce(db());
  ASSERT_TRUE(pass.error);
  EXPECT_NE(std::string(pass.error->what()).find("refused d2"), std::string::npos)
      << pass.error->what();
  EXPECT_EQ(lines(pass.changes), std::vector<std::string>{"disable,d1,acme,account,1,1"});
  EXPECT_EQ(states(), "d1\tdisable\tquota\nd2\tenable\t-\nd3\tenable\t-\n");
}

TEST_F(Quota, AFailingReadChangesNothing) {
  std::string acme = account("acme", package(1));
  device("d1", acme, std::nullopt, "quota");
  // Dropping the table makes the usage read fail before any update. Without the failure, d1,
  // switched off by quota under an account with no usage, would be switched back on.
  db().exec("DROP TABLE account_usage");
  quota::Pass pass = quota::enforce(db());
  ASSERT_TRUE(pass.error);
  EXPECT_NE(std::string(pass.error->what()).find("account_usage"), std::string::npos)
      << pass.error->what();
  EXPECT_TRUE(pass.changes.empty());
  EXPECT_EQ(states(), "d1\tdisable\tquota\n");
}

}  // namespace
}  // namespace quorix::testing
