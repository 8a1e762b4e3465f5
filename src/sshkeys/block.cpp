#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <variant>

#include "core/app_error.h"
#include "core/file.h"
#include "core/skipped_rows.h"
#include "sshkeys/sshkeys.h"

namespace quorix::sshkeys {

namespace {

// Held from reading the table to the rename: two rewrites at once must leave
// the later reading in place, or a key just added reports success and is
// missing from the file.
constexpr const char* kLockName = "quorix_ssh_keys";
constexpr int kLockSeconds = 60;

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// One line of a text: [start, end) without its newline, next the start of
// the following line.
struct Line {
  size_t start, end, next;
};

Line lineAt(std::string_view text, size_t start) {
  size_t nl = text.find('\n', start);
  if (nl == std::string_view::npos) return {start, text.size(), text.size()};
  return {start, nl, nl + 1};
}

// A comment may hold a marker's words, so only a whole line counts; a
// Windows line end is forgiven.
bool isMarker(std::string_view text, const Line& line, std::string_view marker) {
  std::string_view s = text.substr(line.start, line.end - line.start);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s == marker;
}

// The first whole line equal to `marker` from `from` on.
std::optional<Line> findMarker(std::string_view text, size_t from, std::string_view marker) {
  for (size_t at = from; at < text.size();) {
    Line line = lineAt(text, at);
    if (isMarker(text, line, marker)) return line;
    at = line.next;
  }
  return std::nullopt;
}

// A missing file holds no keys yet; any other failure must stop the rewrite,
// or the keys added by hand would be lost.
std::string currentFile() {
  return readFileIfPresent(kAuthorizedKeys).value_or("");
}

// sshd refuses keys in a directory others can write to; what is created here
// is root's alone whatever the umask.
void makeKeyDir() {
  std::string dir = std::filesystem::path(kAuthorizedKeys).parent_path();
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return;
    fail("mkdir " + dir);
  }
  if (::chmod(dir.c_str(), 0700) != 0) fail("chmod " + dir);
}

// A stored row as root's file may carry it, by the checks `sshKey create`
// makes: the key line, or why not. A second line or options in front would
// give whoever wrote the row a root login the panel never showed.
std::variant<std::string, skipped::Row> storedKey(
    const std::vector<std::optional<std::string>>& row) {
  std::string id = row[0].value_or("");
  if (!validName(row[1].value_or(""))) return skipped::Row{"ssh_keys", id, "invalid name"};
  try {
    return normalize(row[2].value_or(""));
  } catch (const InvalidKey&) {
    return skipped::Row{"ssh_keys", id, "invalid key"};
  }
}

}  // namespace

std::string stripBlock(std::string_view text) {
  std::optional<Line> begin = findMarker(text, 0, kBeginMarker);
  if (!begin) return std::string(text);
  std::optional<Line> end = findMarker(text, begin->next, kEndMarker);
  std::string out(text.substr(0, begin->start));
  if (end) out += text.substr(end->next);
  return out;
}

void sync(store::Db& db) {
  std::optional<store::NamedLock> held;
  try {
    held.emplace(db, kLockName, kLockSeconds);
  } catch (const store::NamedLock::Busy&) {
    throw std::runtime_error("another rewrite of the SSH keys is still running; try again");
  }
  store::Result r = db.query("SELECT id, name, public_key FROM ssh_keys ORDER BY created_at, name");
  std::vector<std::string> keys;
  std::vector<skipped::Row> left;
  for (const auto& row : r.rows) {
    auto key = storedKey(row);
    if (auto* line = std::get_if<std::string>(&key))
      keys.push_back(std::move(*line));
    else
      left.push_back(std::get<skipped::Row>(key));
  }
  std::string text = stripBlock(currentFile());
  if (!keys.empty()) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += std::string(kBeginMarker) + "\n";
    for (const std::string& key : keys) text += key + "\n";
    text += std::string(kEndMarker) + "\n";
  }
  makeKeyDir();
  writeTemporary(std::string(kAuthorizedKeys) + ".quorix-tmp-XXXXXX", text, 0600,
                 [](const std::string& temporary) {
                   if (::rename(temporary.c_str(), kAuthorizedKeys) != 0)
                     fail("rename " + temporary + " to " + kAuthorizedKeys);
                 });
  skipped::leftOut(kAuthorizedKeys, left);
}

void apply(store::Db& db) {
  try {
    sync(db);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "sshkey_sync_failed", e.what());
  }
}

}  // namespace quorix::sshkeys
