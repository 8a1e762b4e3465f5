/*
 * Validates and saves the public WireGuard endpoint under WG_ENDPOINT, then audits and prints it.
 * Validation runs before any write. The audit goes through recordStandalone, and no database
 * handle is opened in this command.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "config/config.h"
#include "core/app_error.h"
#include "wireguard/wireguard.h"

namespace quorix::cmd {

namespace {

void set(const Args& args) {
  const std::string& endpoint = args.str("endpoint");
  // The message comes from wireguard::Error for BadEndpoint, so it reads like the wireguard
  // module's own refusal.
  if (!wireguard::validEndpoint(endpoint))
    throw AppError(code::kValidation, "invalid_endpoint",
                   wireguard::Error(wireguard::Failure::BadEndpoint).what());
  try {
    config::set("WG_ENDPOINT", endpoint);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "settings_write_failed", e.what());
  }
  // Audited only after the write succeeded.
  audit::recordStandalone("settings.set", "endpoint", endpoint);
  printSuccess("settings", std::vector<Row>{Row{{"endpoint", endpoint}}},
               "endpoint set to " + endpoint);
}

}  // namespace

constexpr Flag kFlags[] = {
    {"endpoint", FlagType::String, "", "public hostname or IP address (no port)"}};

extern constexpr Command kSettingsSet{
    "settings set",
    "Change the public address devices connect to \u2014 already-installed device configs "
    "keep the old one until re-imported",
    kFlags, set};

}  // namespace quorix::cmd
