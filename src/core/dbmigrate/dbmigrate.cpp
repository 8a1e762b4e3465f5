/*
 * Turns embedded SQL files into numbered migrations and applies the missing ones under a named
 * database lock. load checks each file name and requires versions 1, 2, 3 and so on without gaps.
 * apply takes the lock, creates schema_migrations if needed, and refuses a database ahead of the
 * known list. It then runs each unrecorded migration and records it.
 */
#include "core/dbmigrate/dbmigrate.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

namespace quorix::dbmigrate {

std::vector<Migration> load(const std::vector<EmbeddedFile>& files) {
  static const RE2 pattern(R"(^(\d{4})_([a-z0-9_]+)\.sql$)");
  std::vector<Migration> out;
  for (const EmbeddedFile& f : files) {
    std::string digits, name;
    if (!RE2::FullMatch(f.name, pattern, &digits, &name))
      throw Error(fmt::format(
          "migration file {:?} must be named NNNN_name.sql (lowercase, digits, underscores)",
          f.name));
    // stoi cannot fail here: the pattern allows exactly four digits.
    out.push_back(Migration{std::stoi(digits), name, std::string(f.data)});
  }
  // A stable sort by version. Duplicate versions survive the sort and then fail the check below:
  // 0001 twice expects 0002 at the second position.
  std::stable_sort(out.begin(), out.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
  for (size_t i = 0; i < out.size(); i++) {
    int expected = static_cast<int>(i) + 1;
    if (out[i].version != expected)
      throw Error(fmt::format(
          "migration versions must be contiguous from 0001: expected {:04}, found {:04}_{}",
          expected, out[i].version, out[i].name));
  }
  return out;
}

namespace {

// Releases the named lock on every way out, on the connection that holds it.
class LockGuard {
 public:
  LockGuard(store::Db& db, std::string name) : db_(db), name_(std::move(name)) {}
  // The guard is built only after takeLock succeeds, so release is tried only for a held lock. Its
  // errors are swallowed because this runs in a destructor.
  ~LockGuard() {
    try {
      db_.exec("DO RELEASE_LOCK(?)", {name_});
    } catch (...) {
    }
  }

 private:
  store::Db& db_;
  std::string name_;
};

void takeLock(store::Db& db, const std::string& lockName) {
  store::Result r;
  try {
    // Waits up to 60 seconds. 1 means the lock was taken, 0 means the wait timed out, and NULL
    // means an error.
    r = db.query("SELECT GET_LOCK(?, 60)", {lockName});
  } catch (const store::DbError& e) {
    throw Error(std::string("taking migration lock: ") + e.what());
  }
  if (r.rows.empty() || !r.rows[0][0])
    throw Error("taking migration lock: the server answered NULL");
  if (*r.rows[0][0] != "1")
    throw Error(fmt::format("another migration is running (lock {:?} busy)", lockName));
}

}  // namespace

std::vector<int> apply(store::Db& db, const std::string& lockName,
                       const std::vector<Migration>& migrations, std::vector<int>* appliedOut) {
  std::vector<int> local;
  // Versions are appended to the caller's vector as each one succeeds, so after a throw it still
  // shows which migrations ran.
  std::vector<int>& applied = appliedOut ? *appliedOut : local;
  takeLock(db, lockName);
  LockGuard guard(db, lockName);

  std::set<int> recorded;
  int highest = 0;
  try {
    db.exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " version INT NOT NULL PRIMARY KEY,"
        " name VARCHAR(100) NOT NULL,"
        " applied_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP"
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    for (const auto& row : db.query("SELECT version FROM schema_migrations").rows) {
      int v = std::stoi(row[0].value_or("0"));
      recorded.insert(v);
      highest = std::max(highest, v);
    }
  } catch (const store::DbError& e) {
    throw Error(std::string("reading schema_migrations: ") + e.what());
  }

  int known = static_cast<int>(migrations.size());
  // Only the highest recorded version is compared with the count: a database at 5 with 4 known
  // migrations is refused.
  if (highest > known)
    throw Error(fmt::format(
        "database is at migration {:04} but this binary only knows {:04}: refusing to run an "
        "older binary on a newer schema",
        highest, known));

  for (const Migration& m : migrations) {
    // Each version is checked on its own, so an unrecorded version below the highest still runs.
    if (recorded.count(m.version)) continue;
    try {
      // A failure stops the run, so later versions are not attempted.
      db.execBatch(m.sql);
    } catch (const store::DbError& e) {
      throw Error(fmt::format("migration {:04}_{} failed: {}", m.version, m.name, e.what()));
    }
    try {
      db.exec("INSERT INTO schema_migrations (version, name) VALUES (?, ?)",
              {static_cast<long long>(m.version), m.name});
    } catch (const store::DbError& e) {
      throw Error(fmt::format("recording migration {:04}: {}", m.version, e.what()));
    }
    applied.push_back(m.version);
  }
  return applied;
}

}  // namespace quorix::dbmigrate
