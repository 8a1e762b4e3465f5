#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/clip.h"
#include "core/file.h"
#include "core/process.h"
#include "core/strings.h"
#include "dbbackup/dbbackup.h"
#include "dbbackup/gzip.h"
#include "dbbackup/tool.h"
#include "wireguard/wireguard.h"

namespace quorix::dbbackup {

namespace {

// The client echoes the whole failing statement, and a dump's INSERT INTO
// devices holds every private key: only its ERROR lines are kept (else its
// last line), with anything shaped like a key hidden.
std::string clientError(std::string_view err) {
  std::string kept;
  std::string_view last;
  for (std::string_view line : split(err, '\n')) {
    if (!trim(line).empty()) last = line;
    if (startsWith(line, "ERROR")) kept += (kept.empty() ? "" : "\n") + std::string(line);
  }
  if (kept.empty()) kept = std::string(last);
  return clip(wireguard::hideKeys(proc::trimmed(kept)), 1000);
}

// A backup file is outside input: whoever can put one in the directory (or
// hand it to an operator) must not get the client to run a shell command,
// read another file as SQL (\!, system, source) or send a local file to the
// server (LOAD DATA LOCAL). The dump tool's own first line asks for the
// sandbox too, but a forged file simply leaves it out.
constexpr const char* kClientOptions[] = {"--sandbox", "--local-infile=0"};

void restoreWithTool(const std::function<size_t(char*, size_t)>& read, const config::Config& cfg) {
  proc::Streaming io;
  io.input = read;
  runTool({"mariadb", "mysql"}, cfg, {std::begin(kClientOptions), std::end(kClientOptions)}, io,
          clientError);
}

// Reads the whole file through, so the check sums and the length are known
// good before the client runs a single statement of it.
void checkWhole(int fd, const std::string& name) {
  try {
    GzipReader gz(fd);
    std::string buffer(256 * 1024, '\0');
    while (gz.read(buffer.data(), buffer.size()) > 0) {
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(name + " is not a valid gzip file: " + e.what());
  }
  if (::lseek(fd, 0, SEEK_SET) != 0)
    throw std::runtime_error(std::string("seek: ") + std::strerror(errno));
}

}  // namespace

RestoreFunc& restoreFunc() {
  static RestoreFunc f = restoreWithTool;
  return f;
}

void restore(const std::string& name) {
  std::string p = path(name);
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) throw Error(Failure::NotFound);
    throw std::runtime_error("open " + p + ": " + std::strerror(errno));
  }
  checkWhole(fd.get(), name);
  GzipReader gz(fd.get());
  restoreFunc()([&](char* buffer, size_t size) { return gz.read(buffer, size); }, config::load());
}

}  // namespace quorix::dbbackup
