/*
 * Saves the certificate, key and three site files into a private temporary directory under their
 * index as name, and puts them back, keeping links as links. backupHostnameState writes each path
 * through save and restoreHostnameState reads each back through restore, both walking savedPaths,
 * so index i means the same file on both sides.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/file.h"
#include "panelhost/panelhost.h"

namespace quorix::panelhost {

namespace fs = std::filesystem;

namespace {

// The link's target, or nullopt when `path` is no link.
std::optional<std::string> linkTarget(const std::string& path) {
  struct stat st {};
  // lstat reports a link itself instead of following it; a missing path throws, so backup fails
  // and its directory is removed.
  if (::lstat(path.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), path);
  if (!S_ISLNK(st.st_mode)) return std::nullopt;
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) throw std::system_error(ec, path);
  return target.string();
}

// A link at `path` to `target`, in place of whatever was there, in one step.
void replaceWithLink(const std::string& path, const std::string& target) {
  // The temporary link sits beside `path` so the rename stays in one directory and swaps in one
  // step.
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // errno is kept before unlink can change it.
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), path);
  }
}

void save(const std::string& live, const std::string& saved) {
  if (std::optional<std::string> target = linkTarget(live)) {
    if (::symlink(target->c_str(), saved.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), saved);
    return;
  }
  // Every plain file is saved 0600 whatever its live mode, since the key is among them.
  replaceFile(saved, readFileOrThrow(live), 0600);
}

void restore(const std::string& saved, const std::string& live, int mode) {
  if (std::optional<std::string> target = linkTarget(saved)) {
    replaceWithLink(live, *target);
    return;
  }
  // The live mode comes from the caller, not from the saved copy's 0600.
  replaceFile(live, readFileOrThrow(saved), mode);
}

}  // namespace

std::string backupHostnameState() {
  // The saved key is the only copy of the old one: the directory is private.
  std::string dir = (fs::temp_directory_path() / "quorix-hostname-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in dir's own buffer and creates the directory 0700.
  if (!::mkdtemp(dir.data()))
    throw std::system_error(errno, std::generic_category(), "create " + dir);
  try {
    std::array<const char*, 5> paths = savedPaths();
    for (size_t i = 0; i < paths.size(); i++) save(paths[i], dir + "/" + std::to_string(i));
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    throw;
  }
  return dir;
}

void restoreHostnameState(const std::string& dir) {
  std::string first;
  std::array<const char*, 5> paths = savedPaths();
  for (size_t i = 0; i < paths.size(); i++) {
    try {
      restore(dir + "/" + std::to_string(i), paths[i], paths[i] == kTlsKeyPath ? 0600 : 0644);
    } catch (const std::exception& e) {
      // Only the first error is kept; the remaining files are still restored.
      if (first.empty()) first = e.what();
    }
  }
  if (!first.empty()) throw std::runtime_error(first);
}

}  // namespace quorix::panelhost
