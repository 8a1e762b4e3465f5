#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "core/file.h"
#include "core/uuid.h"
#include "metrics/metrics.h"

namespace quorix::metrics {

namespace {

std::runtime_error failed(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

// The directory, reached without following a link at any step: the panel may
// name a file of node_exporter's directory, and whoever can swap that
// directory (or one above it) for a link must not make root write elsewhere.
UniqueFd openDirectory(const std::string& dir) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how)));
  if (fd.get() >= 0) return fd;
  if (errno == ELOOP)
    throw std::runtime_error("the path to " + dir +
                             " goes through a symbolic link: refusing to follow it");
  if (errno == ENOENT || errno == ENOTDIR)
    throw std::runtime_error("the directory " + dir + " does not exist");
  throw failed("open " + dir, errno);
}

}  // namespace

void writeTextfile(const std::string& path, std::string_view text) {
  std::filesystem::path p(path);
  std::string name = p.filename();
  if (name.empty() || name == "." || name == "..")
    throw std::runtime_error(path + " is a directory, not a file");
  std::string dirName = p.parent_path();
  if (dirName.empty()) dirName = ".";
  UniqueFd dir = openDirectory(dirName);
  struct stat st;
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    throw std::runtime_error(path + " is a directory, not a file");

  // node_exporter reads only names ending in .prom: the temporary file
  // beside the target is never collected half written. It is made
  // exclusively and the rename replaces a link at the target's name rather
  // than writing through it.
  std::string tmp = "." + name + ".tmp-" + newUuid();
  UniqueFd fd(
      ::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw failed("create " + dirName + "/" + tmp, errno);
  try {
    if (::fchmod(fd.get(), 0644) != 0) throw failed("chmod " + tmp, errno);
    writeAllOrThrow(fd.get(), text, dirName + "/" + tmp);
    if (::fsync(fd.get()) != 0) throw failed("fsync " + tmp, errno);
    fd.reset();
    if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0)
      throw failed("rename to " + path, errno);
  } catch (...) {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    throw;
  }
  ::fsync(dir.get());
}

}  // namespace quorix::metrics
