#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "backupremote/backupremote.h"
#include "core/process.h"
#include "dbbackup/dbbackup.h"

namespace quorix::backupremote {

namespace {

// A copy of a year of backups over a slow line may take hours, and it must
// not be killed part-way for that: rsync's own I/O timeout (below) is what
// catches a copy that has stalled.
constexpr std::chrono::milliseconds kCopyLimit = std::chrono::hours(24);

// rsync gives up when no data moves for this long; without it a far end
// that stops answering holds the copy forever and nobody hears of it.
constexpr const char* kIoTimeout = "--timeout=300";

// Only files named like a backup are sent, and only they are deleted there:
// the destination may be an account's home, with its .ssh beside the copies.
constexpr const char* kOnlyBackups =
    "--include=/quorix-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9]"
    ".sql.gz";

ToolResult runTool(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {name};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Output out = proc::run(argv, {}, proc::Streams::Combined, kCopyLimit);
  ToolResult r{out.out, ""};
  if (!out.ok()) r.error = out.failure().empty() ? "failed" : out.failure();
  return r;
}

std::string destination(const Config& c) {
  std::string path = c.path;
  if (!path.empty() && path.back() == '/') path.pop_back();
  return c.user + "@" + c.host + ":" + path + "/";
}

}  // namespace

RunFunc& runFunc() {
  static RunFunc run = runTool;
  return run;
}

void sync(const Config& c) {
  validate(c);
  refuseThisServer(c.host);
  struct stat st;
  if (::lstat(kPrivateKey, &st) != 0) {
    if (errno == ENOENT)
      throw std::runtime_error("no backup key yet: configure the destination first");
    throw std::runtime_error(std::string(kPrivateKey) + ": " + std::strerror(errno));
  }
  // An empty directory (a wiped or rebuilt server) would delete every copy
  // there, the only ones left.
  if (dbbackup::list().empty())
    throw std::runtime_error("no local backups to copy: the remote copies are left as they are");
  std::string ssh = std::string("ssh -i ") + kPrivateKey + " -p " + c.port +
                    " -o BatchMode=yes -o ConnectTimeout=15 -o StrictHostKeyChecking=accept-new"
                    " -o UserKnownHostsFile=" +
                    kKnownHosts;
  ToolResult r =
      runFunc()("rsync", {"-az", "--delete", kIoTimeout, "-e", ssh, kOnlyBackups, "--exclude=*",
                          "--", std::string(dbbackup::kDir) + "/", destination(c)});
  if (!r.error.empty())
    throw std::runtime_error("rsync: " + r.error + ": " + proc::trimmed(r.output));
}

}  // namespace quorix::backupremote
