#include <re2/re2.h>

#include <optional>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/seal.h"
#include "core/secret/secret.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "outbound/outbound.h"
#include "store/store.h"
#include "webhook/webhook.h"

namespace quorix::cmd {

namespace {

// A host name or an IPv4 address, at most 253 characters.
const RE2& smtpHostPattern() {
  static const RE2 pattern("^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$");
  return pattern;
}

// The password column's limit, in characters.
constexpr size_t kMaxPassword = 500;

// The password to store, and whether a stored one was dropped.
struct Password {
  std::optional<std::string> stored;  // sealed; none when empty
  bool cleared = false;
};

// The relay row as stored, as far as its password's owner goes.
struct StoredRelay {
  std::string password, host, port, encryption;
};

std::optional<StoredRelay> storedRelay(store::Db& db) {
  try {
    auto r =
        db.query("SELECT IFNULL(password, ''), host, port, encryption FROM smtp_settings LIMIT 1");
    if (r.rows.empty()) return std::nullopt;
    auto s = [&](size_t i) { return r.rows[0][i].value_or(""); };
    return StoredRelay{s(0), s(1), s(2), s(3)};
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
}

// None, a new one sealed, or the stored one kept (one stored in clear by an
// earlier release is sealed now) while the relay stays the same.
Password passwordToStore(store::Db& db, const Args& args, long long port) {
  std::string clear;
  if (args.boolean("clear-password")) return {};
  if (args.boolean("password-stdin")) {
    clear = secret::readStdinLines(1)[0];
    if (clear.empty()) return {};
    if (utf8::length(clear) > kMaxPassword)
      throw AppError(code::kValidation, "invalid_password",
                     "the password is too long (500 characters at most)");
  } else {
    std::optional<StoredRelay> relay = storedRelay(db);
    if (!relay || relay->password.empty()) return {};
    // The stored password belongs to the relay it was given for: pointed
    // elsewhere without a new one, the next delivery would log in to the
    // new server with it.
    if (relay->host != args.str("host") || relay->port != std::to_string(port) ||
        relay->encryption != args.str("encryption"))
      return {std::nullopt, true};
    if (secret::isSealed(relay->password)) return {relay->password, false};
    clear = relay->password;
  }
  try {
    return {secret::seal(webhook::kSmtpSecret, clear), false};
  } catch (const secret::SealError& e) {
    throw AppError(code::kSystem, "seal_failed", e.what());
  }
}

void run(const Args& args) {
  const std::string &host = args.str("host"), &encryption = args.str("encryption"),
                    &from = args.str("fromAddress"), &username = args.str("username");
  long long port = args.integer("port");
  if (!RE2::FullMatch(host, smtpHostPattern()))
    throw AppError(code::kValidation, "invalid_host", "--host must be a host name or an address");
  if (port < 1 || port > 65535)
    throw AppError(code::kValidation, "invalid_port", "--port must be between 1 and 65535");
  if (encryption != "none" && encryption != "starttls" && encryption != "tls")
    throw AppError(code::kValidation, "invalid_encryption",
                   "--encryption must be \"none\", \"starttls\" or \"tls\"");
  try {
    outbound::validEmail(from);
  } catch (const outbound::Refused& e) {
    throw AppError(code::kValidation, "invalid_from_address", e.what());
  }
  if (username.size() > 255)
    throw AppError(code::kValidation, "invalid_username", "--username is too long");
  store::Db db = store::openDb();
  Password password = passwordToStore(db, args, port);
  if (!username.empty() && encryption == "none")
    throw AppError(code::kValidation, "invalid_encryption",
                   "a login over an unencrypted connection is refused");
  std::optional<store::Transaction> tx;
  try {
    tx.emplace(db);
  } catch (const std::exception& e) {
    throw store::dbError("transaction_failed", e);
  }
  // The old relay stays unless the whole replacement commits.
  auto step = [&](const char* key, auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      throw store::dbError(key, e);
    }
  };
  step("delete_failed", [&] { db.exec("DELETE FROM smtp_settings"); });
  step("insert_failed", [&] {
    db.exec(
        "INSERT INTO smtp_settings (id, host, port, encryption, username, password, from_address)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        {uuidOrFail(), host, port, encryption,
         username.empty() ? store::Param(nullptr) : store::Param(username),
         password.stored ? store::Param(*password.stored) : store::Param(nullptr), from});
  });
  step("commit_failed", [&] { tx->commit(); });
  audit::record(db, "smtp.set", host, encryption);
  printSuccess("smtp",
               std::vector<Record>{Record{{"host", host}, {"password_cleared", password.cleared}}},
               password.cleared ? "SMTP relay saved; the stored password was removed because the "
                                  "server changed (give it again with --password-stdin)"
                                : "SMTP relay saved");
}

}  // namespace

constexpr Flag kFlags[] = {
    {"host", FlagType::String, "", "SMTP server"},
    {"port", FlagType::Int, "587", "SMTP port"},
    {"encryption", FlagType::String, "starttls", "\"none\", \"starttls\" or \"tls\""},
    {"username", FlagType::String, "", "login (optional)"},
    {"fromAddress", FlagType::String, "", "the \"From:\" address"},
    {"password-stdin", FlagType::Bool, "false", "read the password from stdin"},
    {"clear-password", FlagType::Bool, "false", "remove the stored password"}};

extern constexpr Command kSmtpSet{
    "smtp set",
    "Replace the SMTP relay; the password is read from stdin with --password-stdin, kept "
    "when not given (removed when the host, port or encryption changes), removed with "
    "--clear-password",
    kFlags, run};

}  // namespace quorix::cmd
