/*
 * Shows the SMTP relay row, or an empty result when none is configured. The password column is
 * reduced to a boolean expression in SQL, so its value is never read out.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  store::Db db = store::openDb();
  store::Result r;
  try {
    // Whether a password is stored, never the password.
    r = db.query(
        "SELECT encryption, from_address, password IS NOT NULL AND password <> '', host, port,"
        " IFNULL(username, '') FROM smtp_settings LIMIT 1");
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  // With LIMIT 1 only the first row is shown; smtp set deletes before inserting, keeping at most
  // one.
  if (r.rows.empty()) {
    printSuccess("smtp", std::vector<Row>{}, "no SMTP relay configured");
    return;
  }
  const auto& row = r.rows[0];
  // has_password is true only when the expression yields "1"; NULL or 0 becomes false. The
  // username's NULL is emptied in SQL, and other NULLs are handled by value_or.
  printSuccess("smtp",
               std::vector<Row>{Row{{"encryption", row[0].value_or("")},
                                    {"from_address", row[1].value_or("")},
                                    {"has_password", row[2].value_or("0") == "1"},
                                    {"host", row[3].value_or("")},
                                    {"port", store::signedField(row[4])},
                                    {"username", row[5].value_or("")}}},
               "SMTP relay");
}

}  // namespace

extern constexpr Command kSmtpGet{"smtp get", "Show the SMTP relay (never the password)", {}, run};

}  // namespace quorix::cmd
