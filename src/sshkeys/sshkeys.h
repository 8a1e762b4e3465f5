#pragma once
// The SSH keys that let people log in to this server as root: rows of the
// table ssh_keys, projected into one marked block at the end of root's
// authorized_keys. Lines outside the block (keys added by hand) are never
// touched; the block is rewritten whole from the table after every change.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/process.h"
#include "store/store.h"

namespace quorix::sshkeys {

inline constexpr const char* kAuthorizedKeys = "/root/.ssh/authorized_keys";
// Each marker is a whole line of its own.
inline constexpr std::string_view kBeginMarker =
    "# BEGIN quorix ssh-keys (managed by the panel: edit the keys there)";
inline constexpr std::string_view kEndMarker = "# END quorix ssh-keys";

// Why a key is refused; the text is shown to the user.
class InvalidKey : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A key name: 1 to 50 ASCII letters, digits, "-" or "_".
bool validName(std::string_view name);

// The key line to store: one plain key (type, base64 body, optional comment
// of at most 100 characters without control characters), no options, no
// second line. Throws InvalidKey.
std::string normalize(std::string_view key);

// Runs `ssh-keygen -lf <path>`, its standard output and error together.
// Replaceable so tests can make it fail.
using KeygenFn = std::function<proc::Output(const std::string& path)>;
KeygenFn& keygen();

// The key's fingerprint as ssh-keygen prints it ("SHA256:…"). The key goes
// through a temporary file that is removed on every way out. Throws
// InvalidKey, or std::system_error when the file cannot be written.
std::string fingerprint(const std::string& key);

// The text with the first managed block removed (from the begin marker line
// through the end marker line and its newline; to the end when the end
// marker is missing). A marker only counts as a whole line.
std::string stripBlock(std::string_view text);

// Rewrites the managed block from the table; a row failing the checks of
// `sshKey create` is left out and recorded (core/skipped_rows.h). Throws DbError or
// std::runtime_error; on failure the old file stays.
void sync(store::Db& db);

// For the commands: sync, with a failure as "system_error" /
// "sshkey_sync_failed".
void apply(store::Db& db);

}  // namespace quorix::sshkeys
