/*
 * Wraps one MySQL client connection. openWith configures and connects a handle that Db then owns
 * and closes. query and exec send statements through run, which splices parameters into the text
 * with bind, and execBatch reads every result of a multi-statement text. Failures become DbError
 * through failure, which flags a silent server. Transaction issues START TRANSACTION on
 * construction and rolls back on destruction unless committed, and free helpers parse and format
 * stored dates, numbers and LIKE patterns.
 */
#include "store/store.h"

#include <fmt/format.h>

#include <charconv>

#include "core/strings.h"

namespace quorix::store {
namespace {

using Clock = std::chrono::steady_clock;

std::string errorText(unsigned number, const char* state, const char* msg) {
  // Server errors carry a number and state worth showing; client-side
  // failures (no server reached) read better as the plain message.
  if (number >= 1000 && number < 2000) return fmt::format("Error {} ({}): {}", number, state, msg);
  return msg;
}

// A client-side failure that took the whole time limit is a server that
// stopped answering; say so rather than leave the operator a bare "lost
// connection".
DbError failure(MYSQL* h, Clock::time_point started, std::chrono::seconds limit) {
  unsigned n = mysql_errno(h);
  std::string text = errorText(n, mysql_sqlstate(h), mysql_error(h));
  // Client errors are 2000 and up. With a 10 s limit, one raised after 9.6 s counts as the server
  // not answering; the 500 ms margin absorbs the library's own timing.
  if (n >= 2000 && Clock::now() - started >= limit - std::chrono::milliseconds(500))
    text = fmt::format("the database is not answering (nothing for {} s): {}", limit.count(), text);
  return DbError(n, mysql_sqlstate(h), text);
}

// Strict mode added to whatever the server runs with.
constexpr const char* kStrictMode =
    "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_TRANS_TABLES')";

}  // namespace

DbError::DbError(unsigned number, std::string sqlState, const std::string& text)
    : std::runtime_error(text), number_(number), sqlState_(std::move(sqlState)) {}

Db::~Db() {
  if (h_) mysql_close(h_);
}

void Db::fail(Clock::time_point started) {
  throw failure(h_, started, readLimit_);
}

std::string Db::bind(std::string_view sql, const std::vector<Param>& params) {
  std::string out;
  out.reserve(sql.size() + 32 * params.size());
  size_t next = 0;
  char quote = 0;
  // Scans the statement once: a '?' outside quotes takes the next parameter, while quoted text,
  // backticked names included, is copied through untouched.
  for (size_t i = 0; i < sql.size(); i++) {
    char c = sql[i];
    if (quote) {
      out += c;
      // A backslash copies the next character with it, so an escaped quote as in 'it\'s' does not
      // end the literal.
      if (c == '\\' && i + 1 < sql.size()) {
        out += sql[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out += c;
      continue;
    }
    if (c != '?') {
      out += c;
      continue;
    }
    // Placeholders and parameters must match exactly: a shortfall throws here and a surplus throws
    // after the scan, both before anything reaches the server.
    if (next >= params.size()) throw std::logic_error("too few statement parameters");
    const Param& p = params[next++];
    if (std::holds_alternative<std::nullptr_t>(p)) {
      out += "NULL";
    } else if (auto* v = std::get_if<long long>(&p)) {
      out += std::to_string(*v);
    } else if (auto* u = std::get_if<unsigned long long>(&p)) {
      out += std::to_string(*u);
    } else if (auto* d = std::get_if<double>(&p)) {
      out += fmt::format("{}", *d);
    } else if (auto* b = std::get_if<bool>(&p)) {
      out += *b ? "1" : "0";
    } else {
      const std::string& s = std::get<std::string>(p);
      // The escaper may double every byte and writes a terminating NUL, hence 2n+1 bytes; n is the
      // escaped length actually used.
      std::string buf(s.size() * 2 + 1, '\0');
      unsigned long n = mysql_real_escape_string(h_, buf.data(), s.data(), s.size());
      out += '\'';
      out.append(buf.data(), n);
      out += '\'';
    }
  }
  if (next != params.size()) throw std::logic_error("too many statement parameters");
  return out;
}

void Db::run(std::string_view sql, const std::vector<Param>& params) {
  std::string text = params.empty() ? std::string(sql) : bind(sql, params);
  auto started = Clock::now();
  if (mysql_real_query(h_, text.data(), text.size()) != 0) fail(started);
}

Result Db::query(std::string_view sql, const std::vector<Param>& params) {
  auto started = Clock::now();
  run(sql, params);
  Result result;
  MYSQL_RES* res = mysql_store_result(h_);
  if (!res) {
    // No result set with a non-zero field count means the rows could not be read. Zero means a
    // statement such as UPDATE that returns none, giving an empty Result.
    if (mysql_field_count(h_) != 0) fail(started);
    return result;
  }
  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  for (unsigned i = 0; i < n; i++) result.columns.emplace_back(fields[i].name);
  result.rows.reserve(mysql_num_rows(res));
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    auto& out = result.rows.emplace_back();
    out.reserve(n);
    for (unsigned i = 0; i < n; i++) {
      if (row[i]) {
        out.emplace_back(std::string(row[i], lengths[i]));
      } else {
        out.emplace_back(std::nullopt);
      }
    }
  }
  mysql_free_result(res);
  return result;
}

unsigned long long Db::exec(std::string_view sql, const std::vector<Param>& params) {
  run(sql, params);
  if (MYSQL_RES* res = mysql_store_result(h_)) mysql_free_result(res);
  return mysql_affected_rows(h_);
}

unsigned long long Db::lastInsertId() {
  return mysql_insert_id(h_);
}

void Db::execBatch(std::string_view sql) {
  auto started = Clock::now();
  if (mysql_real_query(h_, sql.data(), sql.size()) != 0) fail(started);
  // Each result must be taken before mysql_next_result, which returns 0 while more follow, -1
  // after the last, and a positive value when a later statement failed.
  for (;;) {
    if (MYSQL_RES* res = mysql_store_result(h_)) mysql_free_result(res);
    started = Clock::now();
    int more = mysql_next_result(h_);
    if (more > 0) fail(started);
    if (more < 0) return;
  }
}

Transaction::Transaction(Db& db) : db_(db) {
  db_.exec("START TRANSACTION");
}

Transaction::~Transaction() {
  // Rolls back only when commit was never reached or COMMIT threw, since open_ clears only after
  // COMMIT succeeds. A failed ROLLBACK is swallowed so the destructor does not throw.
  if (!open_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

Db openWith(const config::Config& cfg, bool multiStatements, const Timeouts& limits) {
  MYSQL* h = mysql_init(nullptr);
  if (!h) throw DbError(0, "HY000", "out of memory");
  // The handle is given to Db at once, so every later throw closes it through Db's destructor.
  Db db(h, limits.read);
  // TCP is forced, so a host of localhost still connects over the network rather than through a
  // socket.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // LOAD DATA LOCAL is refused, so the server cannot ask this client for a local file.
  unsigned noInfile = 0;
  mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &noInfile);
  unsigned connectLimit = static_cast<unsigned>(limits.connect.count());
  unsigned readLimit = static_cast<unsigned>(limits.read.count());
  unsigned writeLimit = static_cast<unsigned>(limits.write.count());
  mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &connectLimit);
  mysql_optionsv(h, MYSQL_OPT_READ_TIMEOUT, &readLimit);
  mysql_optionsv(h, MYSQL_OPT_WRITE_TIMEOUT, &writeLimit);
  // Sent on each connect; it appends STRICT_TRANS_TABLES to the session's mode, and NULLIF keeps
  // an empty mode from leaving a leading comma.
  mysql_optionsv(h, MYSQL_INIT_COMMAND, kStrictMode);
  auto port = parseInt(cfg.dbPort);
  // The port must parse and lie in 0 to 65535; it is checked after the options are set but before
  // any connection attempt.
  if (!port || *port < 0 || *port > 65535)
    throw DbError(0, "HY000", fmt::format("invalid database port {:?}", cfg.dbPort));
  unsigned long flags = multiStatements ? CLIENT_MULTI_STATEMENTS : 0;
  auto started = Clock::now();
  if (!mysql_real_connect(h, cfg.dbHost.c_str(), cfg.dbUser.c_str(), cfg.dbPass.c_str(),
                          cfg.dbName.c_str(), static_cast<unsigned>(*port), nullptr, flags))
    throw failure(h, started, limits.connect);
  started = Clock::now();
  if (mysql_ping(h) != 0) throw failure(h, started, limits.read);
  return db;
}

Db open() {
  return openWith(config::load(), false);
}
std::optional<Db> tryOpen() {
  try {
    return open();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
Db openForMigration() {
  return openWith(config::load(), true, kMigrationTimeouts);
}

std::optional<DateTime> DateTime::parse(std::string_view t) {
  // "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS[.ffffff]"
  DateTime d;
  auto num = [&](size_t at, size_t len, int* out) {
    if (at + len > t.size()) return false;
    auto v = parseInt(t.substr(at, len));
    // Each field must fit inside the text and may not start with '+' or '-', whatever parseInt
    // accepts.
    if (!v || t[at] == '+' || t[at] == '-') return false;
    *out = static_cast<int>(*v);
    return true;
  };
  if (!num(0, 4, &d.year) || t.size() < 10 || t[4] != '-' || !num(5, 2, &d.month) || t[7] != '-' ||
      !num(8, 2, &d.day))
    return std::nullopt;
  // A bare date leaves the time fields at their defaults; characters after the seconds, such as a
  // fraction, are accepted without being read.
  if (t.size() == 10) return d;
  if (t.size() < 19 || t[10] != ' ' || !num(11, 2, &d.hour) || t[13] != ':' ||
      !num(14, 2, &d.minute) || t[16] != ':' || !num(17, 2, &d.second))
    return std::nullopt;
  return d;
}

std::string likeLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The backslash is escaped too, as it is LIKE's default escape character; for example, 50%
    // becomes 50\%.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string rfc3339Text(const std::string& stored) {
  auto t = DateTime::parse(stored);
  return t ? t->rfc3339() : stored;
}

std::string DateTime::text() const {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000 UTC", year, month, day, hour,
                     minute, second);
}

unsigned long long unsignedField(const std::optional<std::string>& field) {
  unsigned long long n = 0;
  // NULL, or text from_chars cannot read, gives 0 because n keeps its value; "12ab" gives 12.
  if (field) std::from_chars(field->data(), field->data() + field->size(), n);
  return n;
}

long long signedField(const std::optional<std::string>& field) {
  long long n = 0;
  if (field) std::from_chars(field->data(), field->data() + field->size(), n);
  return n;
}

std::string DateTime::rfc3339() const {
  // Always UTC with a Z suffix, and no fractional seconds.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, hour, minute,
                     second);
}

}  // namespace quorix::store
