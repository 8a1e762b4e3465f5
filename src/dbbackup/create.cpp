#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/file.h"
#include "core/process.h"
#include "dbbackup/dbbackup.h"
#include "dbbackup/gzip.h"
#include "dbbackup/tool.h"

namespace quorix::dbbackup {

namespace {

void dumpWithTool(const std::function<void(std::string_view)>& write, const config::Config& cfg) {
  proc::Streaming io;
  io.output = write;
  io.input = [](char*, size_t) { return size_t(0); };
  runTool({"mariadb-dump", "mysqldump"}, cfg,
          {"--single-transaction", "--no-tablespaces", "--routines"}, io, proc::trimmed);
}

// Creates the directory and any missing parent, private to root.
void makeDir(const std::string& dir) {
  for (size_t at = 1; at != std::string::npos;) {
    at = dir.find('/', at + 1);
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throw failed("mkdir " + part, errno);
  }
}

std::string nameFor(std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  char name[40];
  std::strftime(name, sizeof name, "quorix-%Y%m%d-%H%M%S.sql.gz", &t);
  return name;
}

// The file being written, without a backup's name until it is complete: a
// dump killed half-way (time limit, out of memory, reboot) must not leave
// a cut file that the rotation, the mirror or a restore would take for a
// backup. An unnamed file where the kernel offers one, else a dot name
// outside the backup pattern.
class PendingFile {
 public:
  explicit PendingFile(const std::string& dir) : dir_(dir) {
    fd_.reset(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_.get() >= 0) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      throw failed("create in " + dir, errno);
    temp_ = dir + "/.quorix-dump-" + std::to_string(::getpid()) + "-" +
            std::to_string(std::random_device{}());
    fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_.get() < 0) throw failed("create " + temp_, errno);
  }
  ~PendingFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  int fd() const { return fd_.get(); }

  // Durable first, then named: an existing name fails, never replaced.
  void name(const std::string& path) {
    if (::fsync(fd_.get()) != 0) throw failed("fsync", errno);
    int rc = temp_.empty() ? ::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH)
                           : ::link(temp_.c_str(), path.c_str());
    if (rc != 0 && temp_.empty() && errno == ENOENT) {
      // AT_EMPTY_PATH wants a capability a confined root may lack.
      std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (rc != 0) throw failed("create " + path, errno);
    UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
  }

  void close() {
    if (::close(fd_.release()) != 0) throw failed("close", errno);
  }

 private:
  std::string dir_, temp_;
  UniqueFd fd_;
};

}  // namespace

DumpFunc& dumpFunc() {
  static DumpFunc f = dumpWithTool;
  return f;
}

Backup create(std::time_t now) {
  makeDir(kDir);
  std::string name = nameFor(now);
  std::string target = path(name);
  PendingFile file(kDir);
  {
    GzipWriter gz(file.fd());
    dumpFunc()([&](std::string_view piece) { gz.write(piece); }, config::load());
    gz.finish();
  }
  file.name(target);
  file.close();
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) throw failed("stat " + target, errno);
  return {name, static_cast<long long>(st.st_size), st.st_mtime};
}

}  // namespace quorix::dbbackup
