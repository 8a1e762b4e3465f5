/*
 * Reads whole files and writes them through a temporary file, with UniqueFd closing each
 * descriptor on every return or throw. readInto is the one reader behind the three read functions,
 * which differ only in what they do with the errno it answers. replaceFile and writeTemporary both
 * make the temporary with mkostemp. replaceFile renames it into place itself, while writeTemporary
 * hands it to the caller's install and relies on RemoveOnExit to unlink whatever is left.
 */
#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace quorix {

// A negative value, the default -1, means nothing is owned, so nothing is closed.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Appends to `out` and answers 0 at end of file, or else the errno of the failing open or read; an
// interrupted read is retried rather than reported.
int readInto(const std::string& path, std::string& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<std::string> readFile(const std::string& path) {
  std::string out;
  if (readInto(path, out) != 0) return std::nullopt;
  return out;
}

std::string readFileOrThrow(const std::string& path) {
  std::string out;
  if (int err = readInto(path, out)) throw std::system_error(err, std::generic_category(), path);
  return out;
}

// Only ENOENT counts as absent; any other error, EACCES for one, throws.
std::optional<std::string> readFileIfPresent(const std::string& path) {
  std::string out;
  int err = readInto(path, out);
  if (err == ENOENT) return std::nullopt;
  if (err != 0) throw std::system_error(err, std::generic_category(), path);
  return out;
}

void replaceFile(const std::string& path, std::string_view data, int mode) {
  // A fresh name made exclusively: a file or link someone left under the
  // temporary's name is never opened, let alone truncated.
  std::string tmp = path + ".tmp.XXXXXX";
  {
    // mkostemp replaces the trailing XXXXXX of `tmp` in place, which is why it gets the string's
    // writable buffer.
    UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), path + ".tmp");
    try {
      if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
        throw std::system_error(errno, std::generic_category(), tmp);
      writeAllOrThrow(fd.get(), data, tmp);
      if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category(), tmp);
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
  }
  // The descriptor was closed at the end of the block above, after the fsync, so the rename only
  // moves a file whose data is already on disk.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), path);
  }
  // The rename itself survives a power cut only once its directory is on
  // disk; the new file is in place either way, so this is best effort.
  std::string dir = std::filesystem::path(path).parent_path().string();
  UniqueFd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
}

void writeTemporary(const std::string& pattern, std::string_view data, int mode,
                    const std::function<void(const std::string& temporary)>& install) {
  std::string name = pattern;
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0)
    throw std::system_error(
        errno, std::generic_category(),
        "create a temporary file in " + std::filesystem::path(pattern).parent_path().string());
  // From here the temporary is unlinked on every way out; once install has moved it, that unlink
  // finds nothing.
  RemoveOnExit remove{name};
  writeAllOrThrow(fd.get(), data, name);
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
    throw std::system_error(errno, std::generic_category(), "chmod " + name);
  // release() gives the descriptor to close so UniqueFd does not close it a second time; close is
  // checked because it can report a write that failed late.
  if (::close(fd.release()) != 0)
    throw std::system_error(errno, std::generic_category(), "close " + name);
  install(name);
}

RemoveOnExit::~RemoveOnExit() {
  ::unlink(path.c_str());
}

void writeAllOrThrow(int fd, std::string_view data, const std::string& what) {
  while (!data.empty()) {
    // write may take fewer bytes than offered; the loop drops what was written and sends the rest
    // on the next pass.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace quorix
