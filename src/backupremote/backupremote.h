#pragma once
// The remote copy of the database backups: one destination machine, reached
// with rsync over SSH under a key pair of the server's own, that mirrors the
// backups of the local backup directory.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorix::backupremote {

inline constexpr const char* kConfigPath = "/quorix/config/backup-remote.conf";
inline constexpr const char* kKeyDir = "/quorix/ssh";
inline constexpr const char* kPrivateKey = "/quorix/ssh/backup_rsync";
inline constexpr const char* kPublicKey = "/quorix/ssh/backup_rsync.pub";
inline constexpr const char* kKnownHosts = "/quorix/ssh/known_hosts";

// The destination.
struct Config {
  std::string host;  // a host name or an IPv4 address
  std::string port = "22";
  std::string user;  // the account to log in as there
  std::string path;  // the absolute directory to copy into
};

// A destination refused by validate(), with the first failed check's text.
class InvalidConfig : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws InvalidConfig unless every value is safe to hand to ssh and rsync
// and names another machine.
void validate(const Config& config);

// Throws InvalidConfig when `host` resolves to this server: a loopback
// address or one its interfaces hold now (a mirror there would hold the only
// copies on the machine it is meant to outlive). Throws net::Unresolved when
// the host resolves to nothing. Checked at configuration and at each copy,
// since the name may point elsewhere by then.
void refuseThisServer(const std::string& host);

// The stored destination; nothing when none is configured. The values are
// taken as written (sync checks them). Throws std::system_error when the file
// exists but cannot be read.
std::optional<Config> load();
// load() as the commands report it: a read failure is "config_read_failed".
std::optional<Config> loadForCommand();
// Replaces the stored destination. Throws std::system_error.
void save(const Config& config);
// Forgets the destination; none stored is no error. Throws std::system_error.
void remove();

// The public key of the server's backup key pair, made on the first call and
// never replaced afterwards. Throws std::runtime_error.
std::string ensureKey();
// The public key; nothing when no key pair was made yet. Throws
// std::system_error when it exists but cannot be read.
std::optional<std::string> publicKey();

// Mirrors the local backups to the destination: the backups there end up
// exactly the local ones, and nothing else there is touched. Throws
// InvalidConfig, or std::runtime_error with the reason and the tool's output.
void sync(const Config& config);

// What a tool run through runFunc() gave.
struct ToolResult {
  std::string output;  // standard output and error together
  std::string error;   // why it failed ("exit status 23", ...); empty when it succeeded
};
// Runs the tool `name` with `args`. Tests replace it.
using RunFunc =
    std::function<ToolResult(const std::string& name, const std::vector<std::string>& args)>;
RunFunc& runFunc();

}  // namespace quorix::backupremote
