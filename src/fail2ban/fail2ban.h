#pragma once
// fail2ban's bans and thresholds. The running server is the truth, read and
// changed through its client; the only stored state is the table of
// threshold overrides, written whole into one file of jail.d.
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "store/store.h"

namespace quorix::fail2ban {

// Read after the installer's jail.d/*.conf files ("zz"), so its values win
// over theirs.
inline constexpr const char* kOverridesPath = "/etc/fail2ban/jail.d/zz-quorix-ipban.conf";

// A failed client call ("exit status 1: <its output>"), or output that could
// not be read.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs fail2ban-client with these arguments, standard output and error
// together. Replaceable so tests can answer for the client.
using ClientFn = std::function<proc::Output(const std::vector<std::string>& args)>;
ClientFn& client();

struct BannedIP {
  std::string ip;                      // as fail2ban prints it
  std::optional<std::time_t> unbanAt;  // unknown for a permanent ban or an unreadable end
  bool permanent = false;
};

struct Thresholds {
  long long maxretry = 0, findtime = 0, bantime = 0;
};

// One jail's override; an unset value keeps the installer's.
struct Override {
  std::string jail;
  std::optional<long long> maxretry, findtime, bantime;
};

// The client's operations. Each throws Error.
std::vector<std::string> jails();
// False also when the jail list cannot be read.
bool isJail(std::string_view name);
void banIP(const std::string& jail, const std::string& ip);
// Lifts the ban in every jail; answers how many bans fail2ban lifted, or
// nothing when it printed no number.
std::optional<long long> unbanIP(const std::string& ip);
std::vector<BannedIP> bannedIPs(const std::string& jail);
long long getInt(const std::string& jail, const std::string& option);
Thresholds getThresholds(const std::string& jail);
// Restarts the jail so it reads the overrides file again; its bans stay.
void applyOverride(const std::string& jail);

// The number of banned addresses of every jail, in one client call. A
// server whose socket is missing is not running: that fails at once,
// without paying for the client's start.
struct JailBans {
  std::string jail;
  long long banned = 0;
};
std::vector<JailBans> bannedCounts();

// The server's socket as its configuration under `dir` names it:
// fail2ban.conf, fail2ban.d/*.conf, fail2ban.local, fail2ban.d/*.local, the
// last setting winning.
std::string socketPath(const std::string& dir = "/etc/fail2ban");

// The readings of the client's output, for the operations above and tests.
// `banned`: [{'jail': ['address', ...]}, ...]; throws Error on anything else.
std::vector<JailBans> parseBannedCounts(std::string_view output);
std::vector<std::string> parseJailList(std::string_view statusOutput);
std::vector<BannedIP> parseBans(std::string_view output);

// The overrides file for these rows (ordered by jail).
std::string renderOverrides(const std::vector<Override>& rows);
// What keeps a stored override out of the file: "" when it may go in, else a
// fixed reason. The jail becomes a section header, so it must have a jail
// name's shape (letters, digits, "_", ".", "-"; 50 at most; not fail2ban's
// own DEFAULT or INCLUDES): a bracket or a line feed would open a section or
// an option of the row writer's choosing. Each value lies within its bounds.
std::string overrideProblem(const Override& row);
// Moves the finished temporary file over the overrides file; throws
// std::system_error. Replaceable so tests can make the last step fail.
using RenameFn = std::function<void(const std::string& from, const std::string& to)>;
RenameFn& renameFile();
// Rewrites the overrides file from the table ipban_overrides; a row failing
// overrideProblem is left out and recorded (core/skipped_rows.h). Throws DbError
// or std::runtime_error; on failure the old file stays.
void sync(store::Db& db);

// For the commands.

// The upper bounds of the overrides (the lower bound is 1).
inline constexpr long long kMaxRetryLimit = 1000;
inline constexpr long long kSecondsLimit = 31536000;  // 365 days

// The canonical text of an address or block given on the command line
// ("validation_error" / "invalid_ip" quoting it as typed otherwise).
std::string canonicalAddress(const std::string& typed);
// With a name, that jail when fail2ban runs it ("not_found" /
// "jail_not_found" otherwise); without one, every jail ("system_error" /
// "jails_query_failed" when the list cannot be read).
std::vector<std::string> jailsFor(const std::string& name);
// Whether banning the block `target` would ban the requester's own address.
// No answer is possible without a valid target and address: false.
bool covers(std::string_view target, std::string_view current);
// Whether a ban of this canonical block would cut off the server's own
// loopback traffic (127.0.0.1 or ::1).
bool holdsLoopback(std::string_view canonical);
// A ban row as `ipban list` prints it, its times seen from `now`.
nlohmann::json banRow(const BannedIP& ban, std::time_t now);
// A jail's live thresholds as the commands print them.
nlohmann::json thresholdsRow(const std::string& jail, const Thresholds& t);

}  // namespace quorix::fail2ban
