/*
 * Stores the remote backup destination as KEY=VALUE lines in a file only root can read, and
 * manages the SSH key pair used to reach it. save writes all four keys through replaceFile with
 * mode 0600, after creating the private config directory. load reads them back as written, so a
 * missing key keeps Config's default and a repeated key keeps its last value. ensureKey runs
 * ssh-keygen only when nothing exists at the private key path; publicKey only reads.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "backupremote/backupremote.h"
#include "core/app_error.h"
#include "core/file.h"
#include "core/process.h"
#include "core/strings.h"

namespace quorix::backupremote {

namespace {

[[noreturn]] void failed(const std::string& path) {
  // errno is read here, right after the failed system call, before anything else can change it.
  throw std::system_error(errno, std::generic_category(), path);
}

// Creates the directory and any missing parent, each readable by root only;
// one that exists keeps its mode.
void makePrivateDir(const std::string& dir) {
  // Example: for "/quorix/ssh" with "/quorix" absent, the first mkdir fails with ENOENT, the
  // recursion creates "/quorix", and the retry creates "/quorix/ssh"; slash > 0 stops the
  // recursion at the root.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return;
  if (errno != ENOENT) failed(dir);
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) makePrivateDir(dir.substr(0, slash));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) failed(dir);
}

std::string parentOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

}  // namespace

std::optional<Config> load() {
  std::optional<std::string> text = readFileIfPresent(kConfigPath);
  if (!text) return std::nullopt;
  Config c;
  for (std::string_view raw : split(*text, '\n')) {
    std::string_view line = trim(raw);
    size_t eq = line.find('=');
    // Only the whole line is trimmed, so "HOST = x" has the key "HOST " and is ignored.
    if (eq == std::string_view::npos || startsWith(line, "#")) continue;
    std::string_view key = line.substr(0, eq);
    std::string value(line.substr(eq + 1));
    if (key == "HOST") c.host = value;
    if (key == "PORT") c.port = value;
    if (key == "USER") c.user = value;
    if (key == "PATH") c.path = value;
  }
  return c;
}

void save(const Config& c) {
  makePrivateDir(parentOf(kConfigPath));
  replaceFile(
      kConfigPath,
      "HOST=" + c.host + "\nPORT=" + c.port + "\nUSER=" + c.user + "\nPATH=" + c.path + "\n", 0600);
}

void remove() {
  if (::unlink(kConfigPath) != 0 && errno != ENOENT) failed(kConfigPath);
}

std::string ensureKey() {
  struct stat st;
  // lstat counts a symlink as present; any lstat failure leads to a new pair.
  if (::lstat(kPrivateKey, &st) != 0) {
    makePrivateDir(kKeyDir);
    ToolResult r = runFunc()(
        "ssh-keygen", {"-t", "ed25519", "-N", "", "-f", kPrivateKey, "-C", "quorix-backup-sync"});
    if (!r.error.empty())
      throw std::runtime_error("ssh-keygen: " + r.error + ": " + proc::trimmed(r.output));
    if (::chmod(kPrivateKey, 0600) != 0) failed(kPrivateKey);
  }
  // Read even when the pair already existed, so a missing .pub file throws here.
  return proc::trimmed(readFileOrThrow(kPublicKey));
}

std::optional<std::string> publicKey() {
  std::optional<std::string> text = readFileIfPresent(kPublicKey);
  if (!text) return std::nullopt;
  return proc::trimmed(*text);
}

std::optional<Config> loadForCommand() {
  try {
    return load();
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "config_read_failed", e.what());
  }
}

}  // namespace quorix::backupremote
