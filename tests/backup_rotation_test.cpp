// Which backups the rotation keeps: the newest of each of the newest days,
// ISO weeks and months that have backups.
#include <gtest/gtest.h>

#include <ctime>

#include "dbbackup/dbbackup.h"

namespace quorix::dbbackup {
namespace {

// One backup a day at 03:15 for `days` days up to `last` (UTC date parts).
std::vector<Backup> daily(int year, int month, int day, int days) {
  // timegm reads t as UTC and gmtime_r converts back, so names carry UTC date parts; UTC has no
  // daylight saving, so each 86400-second step lands at 03:15 on the day before.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 3;
  t.tm_min = 15;
  std::time_t last = timegm(&t);
  std::vector<Backup> out;
  for (int i = 0; i < days; i++) {
    std::time_t at = last - static_cast<std::time_t>(i) * 86400;
    std::tm d{};
    gmtime_r(&at, &d);
    char name[40];
    std::strftime(name, sizeof name, "quorix-%Y%m%d-%H%M%S.sql.gz", &d);
    out.push_back({name, 1, at});
  }
  return out;  // newest first
}

// The time is 0 for all of these: the rotation takes each backup's date from its name.
std::vector<Backup> named(std::initializer_list<const char*> names) {
  std::vector<Backup> out;
  for (const char* n : names) out.push_back({n, 1, 0});
  return out;
}

std::set<std::string> keptOf(const Retention& r, const std::vector<Backup>& all) {
  return r.keep(all);
}

TEST(Retention, HundredDaysKeepSevenDaysFourWeeksAndTwelveMonths) {
  std::vector<Backup> all = daily(2024, 12, 31, 100);
  std::set<std::string> kept = keptOf(kDefaultRetention, all);
  std::set<std::string> want;
  // From 2024-09-23 to 2024-12-31: days keep 25 to 31 December. ISO weeks keep the newest of
  // 2025-W01 (31st), W52 (29th), W51 (22nd) and W50 (15th). Months keep December to September,
  // only four since earlier months have no backups. The set is the union of the three.
  for (const char* day : {"1231", "1230", "1229", "1228", "1227", "1226", "1225",  // days
                          "1222", "1215",                                          // weeks
                          "1130", "1031", "0930"})                                 // months
    want.insert(std::string("quorix-2024") + day + "-031500.sql.gz");
  EXPECT_EQ(kept, want);
  // What is left is stable: a second pass keeps all of it.
  std::vector<Backup> left;
  for (const Backup& b : all)
    if (kept.count(b.name)) left.push_back(b);
  // Running again on what was kept removes nothing.
  EXPECT_EQ(keptOf(kDefaultRetention, left).size(), left.size());
}

TEST(Retention, Table) {
  // Each case: Retention {daily, weekly, monthly} counts, the backups newest first, and the names
  // expected to stay.
  struct Case {
    const char* what;
    Retention r;
    std::vector<Backup> backups;
    std::set<std::string> kept;
  } cases[] = {
      {"two the same day: the newer one stands for the day, week and month",
       {7, 4, 12},
       named({"quorix-20240501-200000.sql.gz", "quorix-20240501-031500.sql.gz"}),
       {"quorix-20240501-200000.sql.gz"}},
      {"30 December 2024 is in week 2025-W01, 28 December in 2024-W52",
       {0, 2, 0},
       named({"quorix-20241230-031500.sql.gz", "quorix-20241229-031500.sql.gz",
              "quorix-20241228-031500.sql.gz"}),
       {"quorix-20241230-031500.sql.gz", "quorix-20241229-031500.sql.gz"}},
      {"a name whose time does not read is always kept",
       {1, 0, 0},
       named({"quorix-20241301-000000.sql.gz", "quorix-20240230-000000.sql.gz",
              "quorix-20240101-000000.sql.gz", "quorix-20231231-000000.sql.gz"}),
       {"quorix-20241301-000000.sql.gz", "quorix-20240230-000000.sql.gz",
        "quorix-20240101-000000.sql.gz"}},
      {"a limit of 0 keeps nothing for its period",
       {0, 0, 1},
       named({"quorix-20240502-000000.sql.gz", "quorix-20240501-000000.sql.gz",
              "quorix-20240430-000000.sql.gz"}),
       {"quorix-20240502-000000.sql.gz"}},
      {"periods are the newest that have backups, not calendar distance",
       {3, 0, 0},
       named({"quorix-20240520-000000.sql.gz", "quorix-20240510-000000.sql.gz",
              "quorix-20240401-000000.sql.gz", "quorix-20240301-000000.sql.gz"}),
       {"quorix-20240520-000000.sql.gz", "quorix-20240510-000000.sql.gz",
        "quorix-20240401-000000.sql.gz"}},
  };
  // Unreadable dates (month 13, 30 February) are always kept, and a day count of 1 keeps only the
  // newest readable day, dropping 2023-12-31.
  for (const Case& c : cases) EXPECT_EQ(keptOf(c.r, c.backups), c.kept) << c.what;
}

}  // namespace
}  // namespace quorix::dbbackup
