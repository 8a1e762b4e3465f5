#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/file.h"
#include "core/strings.h"
#include "panelhost/panelhost.h"

namespace quorix::panelhost {

const re2::RE2& serverNameLineRe() {
  // (?m) lets ^ match at every line start; group 2 stops at the first semicolon, e.g. "
  // server_name a.example.org b.example.org;" gives "a.example.org b.example.org".
  static const re2::RE2 re(R"((?m)^(\s*server_name\s+)([^;]+)(;))");
  return re;
}

const re2::RE2& hostnameRe() {
  static const re2::RE2 re(
      R"(^[a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(\.[a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)+$)");
  return re;
}

// Blanks rather than any white space: a bare "127.0.1.1" line must not take
// the next line with it.
const re2::RE2& etcHostsLineRe() {
  static const re2::RE2 re(R"((?m)^127\.0\.1\.1[ \t]+.*$)");
  return re;
}

std::array<const char*, 5> savedPaths() {
  return {kTlsCertPath, kTlsKeyPath, kVhostFiles[0], kVhostFiles[1], kVhostFiles[2]};
}

std::string currentPanelHostname() {
  std::string path = kVhostFiles[0];
  std::string text = readFileOrThrow(path);
  std::string names;
  // Only the first directive counts; nullptr skips group 1 so names receives group 2.
  if (!re2::RE2::PartialMatch(text, serverNameLineRe(), nullptr, &names))
    throw std::runtime_error("no server_name directive found in " + path);
  return std::string(trim(names));
}

bool isACMECert() {
  struct stat st {};
  if (::lstat(kTlsCertPath, &st) != 0) {
    if (errno == ENOENT) return false;
    throw std::system_error(errno, std::generic_category(), kTlsCertPath);
  }
  if (!S_ISLNK(st.st_mode)) return false;
  char target[4096];
  // readlink adds no terminating null, so the length n bounds the view; a relative target never
  // matches the prefix.
  ssize_t n = ::readlink(kTlsCertPath, target, sizeof target);
  if (n < 0) throw std::system_error(errno, std::generic_category(), kTlsCertPath);
  return startsWith(std::string_view(target, static_cast<size_t>(n)), "/etc/letsencrypt/live/");
}

}  // namespace quorix::panelhost
