#include "broker/policy.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "core/json_text.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "session/session.h"

namespace quorix::broker {

namespace {

constexpr std::array<std::string_view, 28> kAdminGroups = {
    "access", "account",      "alert",   "apiToken",  "audit",   "backup",       "datetime",
    "device", "firewall",     "history", "ipban",     "log",     "loginHistory", "metrics",
    "motd",   "notification", "package", "panelCron", "quota",   "server",       "settings",
    "smtp",   "sshKey",       "update",  "user",      "version", "webhook",      "wireguard"};

// Only these backup commands: a restore replaces the whole database and is
// kept for a root shell.
constexpr std::array<std::string_view, 10> kAdminBackup = {
    "database create", "database list",    "database delete", "database export", "settings get",
    "settings set",    "remote configure", "remote show",     "remote sync",     "remote delete"};

constexpr std::array<std::string_view, 3> kBrokerFlags = {"--actor", "--client-ip", "--output"};

// The boolean flags the panels' commands take alone (`--enabled` of firewall
// portSet, `--reset` of ipban configure, `--headers-stdin` of the webhook
// commands, `--password-stdin` and `--clear-password` of smtp set, `--unread`
// of notification list). Any other word without "=" is refused: the policy
// cannot know every command's flag types, and a bare value flag must never
// get the chance to take the broker's own words as its value.
constexpr std::array<std::string_view, 6> kBareBooleanFlags = {
    "--enabled", "--reset", "--headers-stdin", "--password-stdin", "--clear-password", "--unread"};

constexpr size_t kMaxActorBytes = 60;
constexpr size_t kMaxZoneBytes = 64;

const RE2& wordPattern() {
  static const RE2 re("[A-Za-z][A-Za-z0-9]{0,40}");
  return re;
}

const RE2& accountPattern() {
  static const RE2 re("[A-Za-z0-9_-]{1,50}");
  return re;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

[[noreturn]] void refuse(const char* key, const std::string& msg) {
  throw Refusal(key, msg);
}

const char* const kBadFlag = "arguments must be --flag=value";

void checkWord(const std::vector<std::string>& args, size_t i) {
  const std::string& w = args[i];
  if (w.size() > kMaxArgBytes ||
      w.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
    refuse("invalid_request", "an argument is too long or holds a control character");
  if (i == 0) {
    if (w.empty() || w.front() == '-')
      refuse("invalid_request", "the first argument must be a command");
    return;
  }
  if (!startsWith(w, "--")) {
    bool place = i == 1 || (i == 2 && args[0] == "backup");
    if (!place || !RE2::FullMatch(w, wordPattern())) refuse("invalid_request", kBadFlag);
    return;
  }
  // Bare as well as with a value: no word of the request may be read as the
  // broker's own --actor, --client-ip or --output, nor stand in their place.
  for (std::string_view flag : kBrokerFlags)
    if (w == flag || startsWith(w, std::string(flag) + "="))
      refuse("invalid_request", fmt::format("{} is set by the broker", flag));
  // A bare word also catches "--", which would end flag parsing and turn
  // the broker's own flags into plain words.
  if (w.find('=') == std::string::npos && !contains(kBareBooleanFlags, w))
    refuse("invalid_request", kBadFlag);
}

// The zone of a scoped IPv6 address is kept as given, but only as printable
// text of a sane length, since it ends up in the audit journal.
bool validZone(std::string_view zone) {
  if (zone.empty() || zone.size() > kMaxZoneBytes) return false;
  return std::all_of(zone.begin(), zone.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

std::string clientAddress(std::string_view ip) {
  std::string text(ip);
  unsigned char buf[16];
  if (text.find('%') == std::string::npos) {
    if (inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1)
      return text;
    return "";
  }
  size_t pct = text.find('%');
  std::string addr = text.substr(0, pct);
  if (inet_pton(AF_INET6, addr.c_str(), buf) == 1 && validZone(ip.substr(pct + 1))) return text;
  return "";
}

// Each character outside the name alphabet becomes one "_", a malformed byte
// counting as one character, so the audit journal gets a plain name.
std::string adminActor(std::string_view actor) {
  constexpr std::string_view prefix = "admin:";
  if (!startsWith(actor, prefix) || actor.size() == prefix.size()) return "admin:unknown";
  std::string_view name = actor.substr(prefix.size());
  std::string clean;
  for (size_t i = 0; i < name.size();) {
    char c = name[i];
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '.' || c == '@' || c == '-';
    char32_t cp;
    size_t len = plain ? 1 : utf8::decode(name, i, &cp);
    clean += plain ? c : '_';
    i += len == 0 ? 1 : len;
  }
  if (clean.size() > kMaxActorBytes) clean.resize(kMaxActorBytes);
  return "admin:" + clean;
}

std::string adminQuoted(std::string_view group) {
  std::string q;
  json::writeString(q, group, false);
  return q;
}

// metrics --textfile writes a file as root: from the panel, and so from its
// scheduled tasks, only a plain .prom name in node_exporter's textfile
// directory (Debian's), which holds nothing else.
void checkMetrics(const std::vector<std::string>& args) {
  static const RE2 textfile(
      R"(--textfile=/var/lib/prometheus/node-exporter/[A-Za-z0-9_-]{1,64}\.prom)");
  for (size_t i = 1; i < args.size(); i++)
    if (!RE2::FullMatch(args[i], textfile))
      refuse("command_not_permitted",
             "from the panel, metrics writes only /var/lib/prometheus/node-exporter/NAME.prom");
}

std::string authorizeAdmin(const std::vector<std::string>& args, std::string_view actor) {
  if (!contains(kAdminGroups, args[0]))
    refuse("command_not_permitted",
           fmt::format("the admin panel may not run {}", adminQuoted(args[0])));
  if (args[0] == "backup" && (args.size() < 3 || !contains(kAdminBackup, args[1] + " " + args[2])))
    refuse("command_not_permitted", "this backup command is not allowed from the panel");
  if (args[0] == "metrics") checkMetrics(args);
  return adminActor(actor);
}

std::string authorizePortal(const std::vector<std::string>& args, std::string_view session) {
  if (args[0] != "portal" || args.size() < 2 || !RE2::FullMatch(args[1], wordPattern()))
    refuse("command_not_permitted", "the customer space may only run portal actions");
  std::string account = accountFlag(args);
  if (args[1] != "login") {
    // Every way a token can fail (forged, expired, foreign, no key) gives
    // the same answer, so the portal learns nothing about the key.
    bool ok = false;
    try {
      ok = session::verify(session) == account;
    } catch (const session::Error&) {
    }
    if (!ok)
      refuse("invalid_session", "this action needs a valid session for the account it names");
  }
  return "account:" + account;
}

}  // namespace

std::string accountFlag(const std::vector<std::string>& args) {
  constexpr std::string_view flag = "--account=";
  size_t found = 0;
  std::string value;
  for (size_t i = 2; i < args.size(); i++) {
    if (!startsWith(args[i], flag)) continue;
    found++;
    value = args[i].substr(flag.size());
  }
  if (found != 1 || !RE2::FullMatch(value, accountPattern()))
    refuse("invalid_request", "exactly one valid --account is required");
  return value;
}

Approved authorize(std::string_view app, const std::vector<std::string>& args,
                   std::string_view input, std::string_view ip, std::string_view actor,
                   std::string_view session) {
  if (args.empty() || args.size() > kMaxArgs)
    refuse("invalid_request",
           fmt::format("a command and at most {} arguments are required", kMaxArgs));
  for (size_t i = 0; i < args.size(); i++) checkWord(args, i);
  Approved out{args, "", clientAddress(ip)};
  if (app == "api") {
    if (args.size() != 2 || args[0] != "api" || args[1] != "exec")
      refuse("command_not_permitted", "the API may only run api exec");
    out.actor = "api:unverified";
  } else if (app == "admin") {
    out.actor = authorizeAdmin(args, actor);
  } else if (app == "portal") {
    out.actor = authorizePortal(args, session);
  } else {
    refuse("command_not_permitted", "unknown app");
  }
  return out;
}

}  // namespace quorix::broker
