#pragma once
#include <mysql.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.h"
#include "core/app_error.h"

namespace quorix::store {

// A failed database call, with the server's error number (0 when the client
// failed before the server answered).
class DbError : public std::runtime_error {
 public:
  DbError(unsigned number, std::string sqlState, const std::string& text);
  unsigned number() const { return number_; }
  const std::string& sqlState() const { return sqlState_; }

 private:
  unsigned number_;
  std::string sqlState_;
};

inline constexpr unsigned kDuplicateEntry = 1062;

// A statement parameter. Values are sent escaped for the connection's
// character set, never spliced as SQL.
using Param =
    std::variant<std::nullptr_t, long long, unsigned long long, double, bool, std::string>;

// The rows of a SELECT as the text protocol gives them; NULL is nullopt.
struct Result {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  bool empty() const { return rows.empty(); }
};

// How long a connection waits for the server. A server (or anything in
// between) that stops answering fails the command instead of holding it, its
// locks and its broker slot forever. The read limit must outlast the longest
// legitimate statement: lock waits take up to a minute, a prune of a large
// history a few.
struct Timeouts {
  std::chrono::seconds connect{10};
  std::chrono::seconds read{600};
  std::chrono::seconds write{600};
};
// Migrations rebuild whole tables.
inline constexpr Timeouts kMigrationTimeouts{std::chrono::seconds(10), std::chrono::hours(1),
                                             std::chrono::hours(1)};

// One connection. Every action opens its own and closes it before returning.
class Db {
 public:
  Db(MYSQL* handle, std::chrono::seconds readLimit) : h_(handle), readLimit_(readLimit) {}
  Db(Db&& o) noexcept : h_(o.h_), readLimit_(o.readLimit_) { o.h_ = nullptr; }
  Db& operator=(Db&&) = delete;
  ~Db();

  Result query(std::string_view sql, const std::vector<Param>& params = {});
  // Runs a statement that returns no rows; answers the affected row count.
  unsigned long long exec(std::string_view sql, const std::vector<Param>& params = {});
  unsigned long long lastInsertId();
  // Runs several statements in one call (only on a migration connection),
  // reading every result so the connection stays usable.
  void execBatch(std::string_view sql);
  // The statement text with every "?" outside quotes replaced by its
  // parameter, escaped.
  std::string bind(std::string_view sql, const std::vector<Param>& params);

 private:
  [[noreturn]] void fail(std::chrono::steady_clock::time_point started);
  void run(std::string_view sql, const std::vector<Param>& params);
  MYSQL* h_;
  std::chrono::seconds readLimit_;
};

// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  void commit();

 private:
  Db& db_;
  bool open_ = true;
};

// Opens a connection from the configuration file and environment and checks
// it with a ping. Every connection runs in strict SQL mode (the server's
// other modes kept): an overlong or out-of-range value is an error, never
// silently cut. Throws DbError.
Db open();
// The database when it can be reached, else nothing: for commands that work
// on files and only record what they did when they can.
std::optional<Db> tryOpen();
// The same, allowing several statements per call.
Db openForMigration();
Db openWith(const config::Config& cfg, bool multiStatements, const Timeouts& limits = {});

// A server-wide named lock, held by the connection. tryNamedLock waits up to
// `seconds` and answers whether the lock was had; NamedLock holds it until
// it goes out of scope. Both throw DbError.
bool tryNamedLock(Db& db, std::string_view name, int seconds);
void releaseNamedLock(Db& db, std::string_view name) noexcept;
class NamedLock {
 public:
  // Throws DbError, or Busy when the lock is not had in time.
  struct Busy {};
  NamedLock(Db& db, std::string name, int seconds);
  ~NamedLock() { releaseNamedLock(db_, name_); }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

 private:
  Db& db_;
  std::string name_;
};

// The database as the commands see it: every failure becomes an AppError.
// Opens the database; a failure is "db_error" / "connection_failed".
Db openDb();
Db openDbForMigration();
// A failed statement as "db_error" with `key` and the driver's text.
AppError dbError(const std::string& key, const std::exception& e);
// db.query, with a failure as "db_error" / "query_failed".
Result queryOrFail(Db& db, std::string_view sql, const std::vector<Param>& params = {});
// A failed insert or update of a row whose name must be unique: a duplicate
// becomes "conflict" with `key` and `message`, anything else "insert_failed".
AppError asDuplicate(const std::exception& e, const std::string& key, const std::string& message);
// Escapes LIKE's wildcards so the prefix matches only itself, then appends %.
std::string likePrefix(std::string_view prefix);

// A DATETIME as stored: wall-clock, no zone.
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  static std::optional<DateTime> parse(std::string_view text);
  std::string rfc3339() const;  // 2025-03-01T14:05:09Z
  std::string text() const;     // 2025-03-01 14:05:09 +0000 UTC, as text lines show times
};

// A numeric field as read: NULL, or a text that is no number, reads as 0.
unsigned long long unsignedField(const std::optional<std::string>& field);
long long signedField(const std::optional<std::string>& field);

// A text with LIKE's escape character and wildcards escaped, so it matches
// only itself inside a pattern.
std::string likeLiteral(std::string_view text);

// A DATETIME as read, in RFC 3339 form; a text that is no date-time stays
// as it is.
std::string rfc3339Text(const std::string& stored);

// Applies the compiled-in migrations under the lock "quorix_migrate".
std::vector<int> migrate(Db& db);

}  // namespace quorix::store
