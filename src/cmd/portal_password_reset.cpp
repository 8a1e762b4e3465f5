/*
 * Replaces a customer account's password through accounts::resetPassword inside withAccountDB,
 * which supplies the database and the owner name. It prints the new clear password with the
 * username.
 */
#include "accounts/accounts.h"
#include "cmd/command.h"
#include "cmd/customer_account.h"
#include "cmd/output.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"}};

extern constexpr Command kPortalPasswordReset{
    "portal passwordReset", "Generate a new password for the account and print it once", kFlags,
    [](const Args& args) {
      withAccountDB(args.str("account"), [](store::Db& db, const std::string& owner) {
        // The clear password exists only in this result; nothing here stores or logs it.
        std::string password = accounts::resetPassword(db, owner);
        // Only the envelope, which the customer space reads, carries it.
        printSuccess("account", std::vector<Row>{Row{{"password", password}, {"username", owner}}},
                     "password reset");
      });
    }};

}  // namespace quorix::cmd
