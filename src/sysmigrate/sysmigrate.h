#pragma once
// Brings an installed server's system configuration (web code ownership,
// systemd units, PHP-FPM pools, sudo rules, the login banner, missing tools)
// up to what this release expects. Run by `db migrate` as root, so every
// install and every update passes through it. Each step compares before it
// acts: a second run on an up-to-date server changes and reports nothing.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::sysmigrate {

// What a run changed and what failed, one line each. No step stops the
// others.
struct Result {
  std::vector<std::string> applied;
  std::vector<std::string> warnings;
};

inline constexpr const char* kWebappRoot = "/quorix/webapp";
inline constexpr const char* kSudoersDir = "/etc/sudoers.d";
inline constexpr const char* kUnitDir = "/etc/systemd/system";
inline constexpr const char* kPhpDir = "/etc/php";
inline constexpr const char* kBrokerDir = "/run/quorix";
inline constexpr const char* kLogsDir = "/quorix/logs";
inline constexpr const char* kMotdPath = "/etc/motd";

// The web apps and the system users they run as.
struct App {
  const char* name;
  const char* user;
};
inline constexpr App kApps[] = {
    {"admin", "quorix-admin"}, {"portal", "quorix-portal"}, {"api", "quorix-api"}};

// Tools the program needs, with the Debian package that provides each.
struct RequiredTool {
  const char* tool;
  const char* package;
};
inline constexpr RequiredTool kRequiredTools[] = {{"ssh-keygen", "openssh-client"},
                                                  {"rsync", "rsync"}};

struct Ids {
  uid_t uid = 0;
  gid_t gid = 0;
};

// An entry as seen without following a symbolic link.
struct Stat {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // type and permission bits
};

// What a program run through System::command gave.
struct CommandResult {
  std::string output;  // standard output and error together
  std::string error;   // "program args: run error: output"; empty on success
};

// The only ways the package reaches the system; tests replace them. The
// file operations take a directory descriptor and a name in it (an empty
// name is the descriptor itself), so a tree is walked without ever
// resolving a path that a link swapped in could redirect.
struct System {
  std::function<bool(const std::string& user)> userExists;
  // Throws std::runtime_error when the user is unknown.
  std::function<Ids(const std::string& user)> lookupId;
  // Changes the owner of the entry itself, never a link's target. Returns
  // the errno, 0 on success.
  std::function<int(int dir, const std::string& name, Ids ids)> chown;
  // Nothing when the entry cannot be read.
  std::function<std::optional<Stat>(int dir, const std::string& name)> owner;
  std::function<CommandResult(const std::string& program, const std::vector<std::string>& args)>
      command;
  // The tool's full path, or "" when it is not installed.
  std::function<std::string(const std::string& tool)> lookPath;
};
System& ops();
// The operations on the real system (what ops() starts as).
System realSystem();

// Every step in order; never fails as a whole.
Result run();

// Writes `content` to `path` with `mode` unless the file already holds it
// (then only its mode is set). Creates missing parent directories (0755).
// Returns whether the file changed; throws std::system_error.
bool writeFile(const std::string& path, std::string_view content, mode_t mode);

// `pool` with the hardening block for `app` put at its end, any earlier
// block replaced.
std::string withHardening(std::string_view pool, std::string_view app);

// The fixed texts this package writes.
std::string_view banner();
std::string_view brokerUnit();
std::string phpFpmUnit(std::string_view app, std::string_view user, std::string_view version);

}  // namespace quorix::sysmigrate
