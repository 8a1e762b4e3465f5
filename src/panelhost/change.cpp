#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/file.h"
#include "core/strings.h"
#include "panelhost/panelhost.h"
#include "panelhost/rewrite.h"

namespace quorix::panelhost {

RunCommandFn& runCommand() {
  static RunCommandFn fn = [](const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run(argv, {}, proc::Streams::Combined);
  };
  return fn;
}

namespace {

// The permission bits of a plain file at `path`, else `fallback`.
int modeOf(const std::string& path, int fallback) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return fallback;
}

// openssl's output without the rows of dots and pluses it draws while it
// looks for primes: only the lines that say something.
std::string withoutProgress(std::string_view out) {
  std::string kept;
  for (std::string_view line : split(out, '\n')) {
    if (line.find_first_not_of(".+*- \r") == std::string_view::npos) continue;
    if (!kept.empty()) kept += '\n';
    kept += line;
  }
  return proc::trimmed(kept);
}

}  // namespace

void replaceServerName(const std::string& path, const std::string& newHost) {
  std::string text = readFileOrThrow(path);
  if (!re2::RE2::GlobalReplace(&text, serverNameLineRe(), "\\1" + literalRewrite(newHost) + "\\3"))
    throw std::runtime_error("no server_name directive found");
  replaceFile(path, text, modeOf(path, 0644));
}

void generateSelfSignedCert(const std::string& newHost) {
  RemoveOnExit cert{std::string(kTlsCertPath) + ".tmp"};
  RemoveOnExit key{std::string(kTlsKeyPath) + ".tmp"};
  // openssl writes into the file as it finds it: made here, the key is
  // private before it holds a byte.
  for (const RemoveOnExit* file : {&cert, &key}) {
    ::unlink(file->path.c_str());
    UniqueFd fd(
        ::open(file->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), file->path);
  }
  proc::Output out =
      runCommand()("openssl", {"req", "-x509", "-nodes", "-days", "3650", "-newkey", "rsa:2048",
                               "-keyout", key.path, "-out", cert.path, "-subj", "/CN=" + newHost});
  if (!out.ok())
    throw std::runtime_error("openssl: " + out.failure() + ": " + withoutProgress(out.out));
  if (::chmod(cert.path.c_str(), 0644) != 0)
    throw std::system_error(errno, std::generic_category(), cert.path);
  // A rename replaces a plain file or a link alike, and nginx never finds
  // the path empty.
  if (::rename(cert.path.c_str(), kTlsCertPath) != 0)
    throw std::system_error(errno, std::generic_category(), kTlsCertPath);
  if (::rename(key.path.c_str(), kTlsKeyPath) != 0)
    throw std::system_error(errno, std::generic_category(), kTlsKeyPath);
}

}  // namespace quorix::panelhost
