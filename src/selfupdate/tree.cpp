// The copy of an extracted tree over its installed place. The installed
// trees hold directories that other users may write in (the web apps'
// sessions), so the walk never resolves a path through a link: each step is
// an openat of one name with O_NOFOLLOW from the directory already open.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/file.h"
#include "core/strings.h"
#include "selfupdate/selfupdate.h"

namespace quorix::selfupdate {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

UniqueFd openDir(int at, const std::string& name, const std::string& shown) {
  int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("open " + shown);
  return UniqueFd(fd);
}

// Creates `name` in `at` when missing and opens it; a link there is an error.
UniqueFd makeDir(int at, const std::string& name, const std::string& shown) {
  if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + shown);
  return openDir(at, name, shown);
}

void settle(int fd, mode_t mode, const std::string& shown) {
  if (::fchmod(fd, mode) != 0) fail("chmod " + shown);
  if (::fchown(fd, 0, 0) != 0) fail("chown " + shown);
}

// The path's directories from "/", each opened without following a link.
UniqueFd openTarget(const std::string& path) {
  if (!startsWith(path, "/")) throw std::runtime_error(path + " is not an absolute path");
  UniqueFd dir = openDir(AT_FDCWD, "/", "/");
  std::string shown;
  for (std::string_view part : split(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") throw std::runtime_error(path + " holds \"..\"");
    shown += "/" + std::string(part);
    dir = makeDir(dir.get(), std::string(part), shown);
  }
  return dir;
}

std::string readAllFd(int fd, const std::string& shown) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read " + shown);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Written beside the target under a name of its own, then renamed over it:
// whatever the target name held (a link included) is replaced, not written
// through.
void copyFile(int fromDir, int toDir, const std::string& name, mode_t mode,
              const std::string& shown) {
  int in = ::openat(fromDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) fail("open " + shown);
  UniqueFd inGuard(in);
  std::string data = readAllFd(in, shown);

  std::string tmp = "." + name + ".update-tmp";
  auto create = [&] {
    return ::openat(toDir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  };
  int out = create();
  // Left by an interrupted update, or planted: removed (a link itself, not
  // what it names), never opened.
  if (out < 0 && errno == EEXIST && ::unlinkat(toDir, tmp.c_str(), 0) == 0) out = create();
  if (out < 0) fail("create " + shown);
  UniqueFd outGuard(out);
  try {
    writeAllOrThrow(out, data, shown);
    settle(out, mode, shown);
    outGuard.reset();
    if (::renameat(toDir, tmp.c_str(), toDir, name.c_str()) != 0) fail("rename " + shown);
  } catch (...) {
    ::unlinkat(toDir, tmp.c_str(), 0);
    throw;
  }
}

void copyDir(int fromDir, int toDir, const std::string& shown) {
  settle(toDir, 0755, shown);
  int listFd = ::dup(fromDir);
  if (listFd < 0) fail("dup");
  DIR* list = ::fdopendir(listFd);
  if (!list) {
    ::close(listFd);
    fail("list " + shown);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(list, ::closedir);
  ::rewinddir(list);
  while (dirent* d = ::readdir(list)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    std::string child = shown + "/" + name;
    struct stat st;
    if (::fstatat(fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail("stat " + child);
    if (S_ISDIR(st.st_mode)) {
      UniqueFd from = openDir(fromDir, name, child);
      UniqueFd to = makeDir(toDir, name, child);
      copyDir(from.get(), to.get(), child);
    } else if (S_ISREG(st.st_mode)) {
      copyFile(fromDir, toDir, name, st.st_mode & 0777 & ~022, child);
    }
    // The extraction makes nothing else.
  }
}

}  // namespace

void copyTree(const std::string& from, const std::string& to) {
  UniqueFd source = openDir(AT_FDCWD, from, from);
  UniqueFd target = openTarget(to);
  copyDir(source.get(), target.get(), to);
}

}  // namespace quorix::selfupdate
