/*
 * Reads and writes the key=value configuration file. Loading starts from the Config defaults,
 * applies the recognised lines of the file, then lets QUORIX_-prefixed environment variables
 * override them. The kKeys table drives both steps. Writing goes through a temporary copy that
 * takes the original's mode and owner and is renamed over it.
 */
#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "core/file.h"
#include "core/strings.h"

namespace quorix::config {
namespace {

// Maps a key name to the Config string member it sets, so one table serves both file parsing and
// the environment lookup.
struct Key {
  const char* name;
  std::string Config::*field;
};

constexpr Key kKeys[] = {
    {"DB_HOST", &Config::dbHost},         {"DB_PORT", &Config::dbPort},
    {"DB_USER", &Config::dbUser},         {"DB_PASS", &Config::dbPass},
    {"DB_NAME", &Config::dbName},         {"WG_ENDPOINT", &Config::wgEndpoint},
    {"RELEASE_URL", &Config::releaseUrl},
};

}  // namespace

void applyText(Config& cfg, std::string_view text) {
  for (std::string_view raw : split(text, '\n')) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    // Unknown keys are ignored, and a repeated key keeps its last value: DB_PORT=1 then DB_PORT=2
    // leaves 2. Only the first = splits, so a value may itself contain =.
    for (const Key& k : kKeys)
      if (key == k.name) cfg.*k.field = trim(line.substr(eq + 1));
  }
}

Config load(const std::string& path) {
  Config cfg;
  if (auto text = readFile(path)) applyText(cfg, *text);
  for (const Key& k : kKeys) {
    std::string var = std::string("QUORIX_") + k.name;
    // A variable that is set but empty still overrides, so QUORIX_DB_PASS= clears a password read
    // from the file.
    if (const char* v = std::getenv(var.c_str())) cfg.*k.field = v;
  }
  return cfg;
}

void set(const std::string& key, const std::string& value, const std::string& path) {
  if (key.find_first_of("\r\n") != std::string::npos ||
      value.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("config values cannot contain line breaks");

  struct stat st;
  // stat runs first, so a missing file fails here and the replacement can take its mode and owner.
  if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), path);
  std::string text = readFileOrThrow(path);

  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::string out;
  bool replaced = false;
  for (std::string_view line : split(text, '\n')) {
    std::string_view t = trim(line);
    size_t eq = t.find('=');
    // Every line with this key is replaced, not only the first. All other lines, comments
    // included, are copied verbatim.
    if (eq != std::string_view::npos && trim(t.substr(0, eq)) == key) {
      out += key + "=" + value;
      replaced = true;
    } else {
      out += line;
    }
    out += '\n';
  }
  if (!replaced) out += key + "=" + value + "\n";

  std::string tmp = path + ".tmp";
  int fd =
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), tmp);
  UniqueFd guard(fd);
  // A temporary file left by an interrupted run keeps its old mode when it is
  // truncated; the file holds the database password, so set the mode anew.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, st.st_mode & 0777 & ~mask) != 0)
    throw std::system_error(errno, std::generic_category(), tmp);
  writeAllOrThrow(fd, out, tmp);
  // Ownership is copied best effort: the call is retried only on EINTR, and any other failure is
  // ignored.
  while (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno == EINTR) {
  }
  // The data reaches the disk before the rename makes it the live file; the descriptor is closed
  // before renaming.
  if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), tmp);
  guard.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "rename " + tmp);
}

}  // namespace quorix::config
