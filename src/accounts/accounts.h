#pragma once
// Accounts and packages as several commands need them: the name rule, the
// package numbers, the package lookup and the password reset (the customer
// space resets passwords too).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "store/store.h"

namespace quorix::accounts {

// 1 to 50 ASCII letters, digits, "-" or "_": usernames and package names.
bool validName(std::string_view name);

AppError notFound();
AppError packageNotFound();

// The id of the named package; "" is no package (nullopt). An unknown name,
// or a lookup that fails, is "package_not_found".
std::optional<std::string> packageID(store::Db& db, const std::string& name);
// The id as a statement parameter: NULL for no package.
store::Param packageParam(const std::optional<std::string>& id);

// A package's numbers as its commands read, check and show them.
struct PackageNumbers {
  long long maxDevices = 1, down = 0, up = 0, quotaMb = 0;
};
// The numbers as the journal's detail of a package change.
std::string packageDetail(const PackageNumbers& n);
// The numbers as a result row of the named package.
nlohmann::json packageRow(const std::string& name, const PackageNumbers& n);

// Checks the quota first, then the device count, then the two speeds, and
// throws the first failure.
void validPackageNumbers(long long maxDevices, long long down, long long up, long long quotaMb);

// Gives the account a new generated password and lifts its login brake in
// one statement, audits "account.passwordReset", and returns the password.
std::string resetPassword(store::Db& db, const std::string& username);

}  // namespace quorix::accounts
