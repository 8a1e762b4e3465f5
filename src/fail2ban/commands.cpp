/*
 * Helpers the ipban commands share: they turn typed addresses and jail names into canonical values
 * or AppError codes, test blocks against the requester's address and loopback, and build the JSON
 * rows for bans and thresholds. Ban ends are printed with the server's own offset, matching
 * fail2ban's local times.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/app_error.h"
#include "core/json_text.h"
#include "core/net/prefix.h"
#include "fail2ban/fail2ban.h"
#include "geoip/geoip.h"

namespace quorix::fail2ban {

namespace {

// RFC 3339 with the server's offset ("Z" at UTC), as fail2ban's own times
// are local.
std::string localRfc3339(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // "YYYY-MM-DDTHH:MM:SS" needs 19 characters plus the terminator.
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = text;
  // tm_gmtoff holds seconds east of UTC. For example, -16200 gives "-04:30": 16200/3600 = 4 hours,
  // and 16200%3600/60 = 30 minutes.
  long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  return out + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                           std::labs(offset) % 3600 / 60);
}

}  // namespace

std::string canonicalAddress(const std::string& typed) {
  std::optional<std::string> canonical = net::canonicalRule(typed);
  if (!canonical)
    throw AppError(code::kValidation, "invalid_ip",
                   json::quoted(typed) + " is not a valid IP address or CIDR block");
  return *canonical;
}

std::vector<std::string> jailsFor(const std::string& name) {
  // An empty name means every jail. isJail also answers false when the list cannot be read, so
  // that case is reported as not found too.
  if (!name.empty()) {
    if (isJail(name)) return {name};
    throw AppError(code::kNotFound, "jail_not_found",
                   json::quoted(name) + " is not a known fail2ban jail");
  }
  try {
    return jails();
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "jails_query_failed", e.what());
  }
}

bool covers(std::string_view target, std::string_view current) {
  std::optional<net::Prefix> block = net::parseRule(target);
  std::optional<net::Prefix> address = net::parseAddress(current);
  // False when either text fails to parse.
  return block && address && net::contains(*block, *address);
}

bool holdsLoopback(std::string_view canonical) {
  std::optional<net::Prefix> block = net::parseRule(canonical);
  if (!block) return false;
  for (const char* loopback : {"127.0.0.1", "::1"})
    if (net::contains(*block, *net::parseAddress(loopback))) return true;
  return false;
}

nlohmann::json banRow(const BannedIP& ban, std::time_t now) {
  nlohmann::json row = {{"ip", ban.ip}, {"permanent", ban.permanent}};
  geoip::addCountry(row, ban.ip);
  if (ban.unbanAt) {
    // Clamped at zero, so a ban whose end has passed but is not yet lifted shows 0. Permanent bans
    // and unreadable ends get neither field.
    row["remaining_seconds"] = std::max<long long>(0, *ban.unbanAt - now);
    row["unban_at"] = localRfc3339(*ban.unbanAt);
  }
  return row;
}

nlohmann::json thresholdsRow(const std::string& jail, const Thresholds& t) {
  return {{"bantime_seconds", t.bantime},
          {"findtime_seconds", t.findtime},
          {"jail", jail},
          {"maxretry", t.maxretry}};
}

}  // namespace quorix::fail2ban
