/*
 * Decides which backups to keep and deletes the rest. Retention::keep sorts dated names into day,
 * ISO week and month buckets, keeping the first backup met in each new bucket until that period's
 * limit is reached. prune keeps a fixed count from the front of the list instead. Both walk list()
 * in its order and always keep the spare name. deleteAllBut stops at the first failed removal.
 */
#include <fmt/format.h>

#include <map>
#include <optional>

#include "core/strings.h"
#include "dbbackup/dbbackup.h"

namespace quorix::dbbackup {

namespace {

bool leapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month is 1..12. February gets 29 days in leap years, so 2000 counts as leap and 1900 does not.
  return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// The name's time (as written, no zone), or nothing when it does not read.
std::optional<std::tm> nameTime(std::string_view name) {
  // Accepts names of the form quorix-YYYYMMDD-HHMMSS.sql.gz, with the prefix and suffix optional.
  // What remains must be exactly 15 characters with a dash at index 8.
  if (startsWith(name, "quorix-")) name.remove_prefix(7);
  if (name.size() >= 7 && name.substr(name.size() - 7) == ".sql.gz") name.remove_suffix(7);
  if (name.size() != 15 || name[8] != '-') return std::nullopt;
  // A non-digit makes the field -1, which the range check below rejects.
  auto number = [&](size_t at, size_t len) -> int {
    int v = 0;
    for (size_t i = at; i < at + len; i++) {
      if (name[i] < '0' || name[i] > '9') return -1;
      v = v * 10 + (name[i] - '0');
    }
    return v;
  };
  int y = number(0, 4), mo = number(4, 2), d = number(6, 2);
  int h = number(9, 2), mi = number(11, 2), s = number(13, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo) || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || s < 0 || s > 59)
    return std::nullopt;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm fills in the weekday and day of the year that the ISO week needs.
  std::time_t at = timegm(&t);
  gmtime_r(&at, &t);
  return t;
}

std::string isoWeek(const std::tm& t) {
  char year[8], week[4];
  std::strftime(year, sizeof year, "%G", &t);
  std::strftime(week, sizeof week, "%V", &t);
  return fmt::format("{}-W{:02}", std::atoi(year), std::atoi(week));
}

// Deletes the listed backups not in `keep`, newest first.
int deleteAllBut(const std::vector<Backup>& backups, const std::set<std::string>& keep) {
  int deleted = 0;
  for (const Backup& b : backups) {
    if (keep.count(b.name)) continue;
    try {
      remove(b.name);
    } catch (const std::exception& e) {
      // Carries the count already deleted, so the partial progress is reported along with the
      // error.
      throw RotationError(e.what(), deleted);
    }
    deleted++;
  }
  return deleted;
}

}  // namespace

// A backup is kept if it opens a new key in any of the three periods. For example, with daily=2
// and a list holding three backups from one day and then one from the day before, the first of
// each day is kept. Unreadable names are always kept.
std::set<std::string> Retention::keep(const std::vector<Backup>& backups) const {
  struct Period {
    int limit;
    std::set<std::string> seen;
  } periods[] = {{daily, {}}, {weekly, {}}, {monthly, {}}};
  std::set<std::string> kept;
  for (const Backup& b : backups) {
    std::optional<std::tm> t = nameTime(b.name);
    if (!t) {
      kept.insert(b.name);
      continue;
    }
    std::string keys[] = {
        fmt::format("{:04}-{:02}-{:02}", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday), isoWeek(*t),
        fmt::format("{:04}-{:02}", t->tm_year + 1900, t->tm_mon + 1)};
    for (int i = 0; i < 3; i++) {
      Period& p = periods[i];
      if (!p.seen.count(keys[i]) && static_cast<int>(p.seen.size()) < p.limit) {
        p.seen.insert(keys[i]);
        kept.insert(b.name);
      }
    }
  }
  return kept;
}

int prune(int keep, const std::string& spare) {
  std::vector<Backup> backups = list();
  std::set<std::string> kept{spare};
  // Keeps the first `keep` entries of list(); a keep of zero or less keeps only the spare.
  for (size_t i = 0; i < backups.size() && static_cast<int>(i) < keep; i++)
    kept.insert(backups[i].name);
  return deleteAllBut(backups, kept);
}

int retain(const Retention& retention, const std::string& spare) {
  std::vector<Backup> backups = list();
  std::set<std::string> kept = retention.keep(backups);
  kept.insert(spare);
  return deleteAllBut(backups, kept);
}

}  // namespace quorix::dbbackup
