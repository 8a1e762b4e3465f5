/*
 * Generates a new TOTP secret and prints it with an otpauth provisioning URI labelled with the
 * username and issuer. Nothing is stored and no database is opened, so the username is not checked
 * against any account. The secret takes effect only through totpEnable.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "core/totp/totp.h"
#include "users/users.h"

namespace quorix::cmd {

namespace {

void generate(const Args& args) {
  const std::string& username = args.str("username");
  users::requireUsername(username);
  std::string secret;
  try {
    secret = totp::generateSecret();
  } catch (const secret::GenerationError& e) {
    throw AppError(code::kUnknown, "secret_generation_failed", e.what());
  }
  printSuccess(
      "user",
      std::vector<Row>{Row{{"otpauth_url", totp::provisioningUri(secret, username, totp::kIssuer)},
                           {"secret", secret}}},
      "TOTP secret generated \u2014 not enabled until confirmed with totpEnable");
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "administrator username"}};

extern constexpr Command kUserTotpGenerate{
    "user totpGenerate",
    "Generate a TOTP secret for an administrator (not stored until confirmed with "
    "totpEnable)",
    kFlags, generate};

}  // namespace quorix::cmd
