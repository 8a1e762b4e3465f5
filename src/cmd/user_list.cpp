/*
 * Lists all administrator accounts, oldest first with username breaking ties. Each account gives a
 * row with id, email, state, a TOTP flag and an RFC 3339 creation time, plus one tab-separated
 * line of username, email and state. No password or secret column is read.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void list(const Args&) {
  store::Db db = store::openDb();
  store::Result r = store::queryOrFail(
      db,
      "SELECT id, username, email, state, totp IS NOT NULL, created_at FROM users"
      " ORDER BY created_at, username");
  std::vector<Row> rows;
  std::vector<std::string> lines;
  for (const auto& row : r.rows) {
    auto s = [&](size_t i) { return row[i].value_or(""); };
    rows.push_back(Row{{"id", s(0)},
                       {"username", s(1)},
                       {"email", s(2)},
                       {"state", s(3)},
                       {"totp_enabled", s(4) == "1"},
                       {"created_at", store::rfc3339Text(s(5))}});
    lines.push_back(s(1) + "\t" + s(2) + "\t" + s(3));
  }
  printSuccess("user", rows, lines);
}

}  // namespace

extern constexpr Command kUserList{
    "user list", "List administrator accounts (never any password or secret)", {}, list};

}  // namespace quorix::cmd
