/*
 * Resolves which package or device a rule command refers to, and formats the journal text for a
 * rule. A device is looked up through the devices module, and a package through a direct query by
 * name. Either way the result is an Owner holding its scope word, id and stored name. Every
 * failure is raised as an AppError.
 */
#include "access/access.h"

#include "accounts/accounts.h"
#include "core/app_error.h"
#include "devices/devices.h"

namespace quorix::access {

Owner scope(store::Db& db, const std::string& package, const std::string& device) {
  // The two emptiness flags are equal only when both options or neither were given, so this one
  // test rejects both cases.
  if (package.empty() == device.empty())
    throw AppError(code::kValidation, "target_required",
                   "give exactly one of --package and --device");
  if (!device.empty()) {
    devices::Ref ref = devices::find(db, device, "");
    return {"device", ref.id, ref.name};
  }
  // The package name must match exactly; queryOrFail turns a database failure into an error
  // instead of an empty result.
  store::Result r =
      store::queryOrFail(db, "SELECT id, name FROM packages WHERE name = ?", {package});
  if (r.empty()) throw accounts::packageNotFound();
  return {"package", r.rows[0][0].value_or(""), r.rows[0][1].value_or("")};
}

std::string detail(const std::string& scope, const std::string& action, const std::string& ip) {
  return scope + " " + action + " " + ip;
}

}  // namespace quorix::access
