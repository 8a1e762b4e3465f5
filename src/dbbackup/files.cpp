/*
 * Handles the backup directory's files by name. Each name must match the fixed pattern before it
 * is joined to kDir, so a command can reach no other file. list skips anything that is not a
 * regular file with a backup's name. remove and read report a missing file as Error(NotFound) and
 * other failures with errno. lookup finds the first installed tool.
 */
#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/file.h"
#include "core/process.h"
#include "dbbackup/dbbackup.h"
#include "dbbackup/tool.h"

namespace quorix::dbbackup {

namespace {

const char* text(Failure f) {
  switch (f) {
    case Failure::InvalidName:
      return "invalid backup name";
    case Failure::NotFound:
      return "no backup with that name";
    case Failure::TooLarge:
      return "this backup is too large to download from the panel: copy it from the server";
  }
  return "";
}

}  // namespace

Error::Error(Failure f) : std::runtime_error(text(f)), failure_(f) {}

bool isBackupName(std::string_view name) {
  // FullMatch anchors both ends, so a name with a slash, an added prefix or a suffix never
  // matches; the dot-named pending dump file is left out too.
  static const RE2 pattern(R"(quorix-[0-9]{8}-[0-9]{6}\.sql\.gz)");
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), pattern);
}

std::string path(const std::string& name) {
  if (!isBackupName(name)) throw Error(Failure::InvalidName);
  return std::string(kDir) + "/" + name;
}

std::vector<Backup> list() {
  std::vector<Backup> out;
  DIR* d = ::opendir(kDir);
  if (!d) {
    if (errno == ENOENT) return out;
    throw failed(std::string("open ") + kDir, errno);
  }
  while (dirent* e = ::readdir(d)) {
    if (!isBackupName(e->d_name)) continue;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW with S_ISREG leaves out symlinks and directories that carry a backup's
    // name; an entry that vanished after readdir is skipped too.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    out.push_back({e->d_name, static_cast<long long>(st.st_size), st.st_mtime});
  }
  ::closedir(d);
  // The names hold the time: newest first.
  std::sort(out.begin(), out.end(),
            [](const Backup& a, const Backup& b) { return a.name > b.name; });
  return out;
}

void remove(const std::string& name) {
  std::string p = path(name);
  if (::unlink(p.c_str()) != 0) {
    if (errno == ENOENT) throw Error(Failure::NotFound);
    throw failed("remove " + p, errno);
  }
}

std::string read(const std::string& name) {
  std::string p = path(name);
  // O_NOFOLLOW refuses a symlink sitting where a backup should be.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) throw Error(Failure::NotFound);
    throw failed("open " + p, errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw failed("stat " + p, errno);
  if (st.st_size > kMaxRead) throw Error(Failure::TooLarge);
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed("read " + p, errno);
    // A file that shrank after fstat ends the loop early, and the result is cut to the bytes
    // actually read.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string lookup(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& n : names) {
    std::string found = proc::findTool(n);
    if (!found.empty()) return found;
    // Builds the list for the message, e.g. "none of mariadb-dump, mysqldump is installed".
    joined += (joined.empty() ? "" : ", ") + n;
  }
  throw std::runtime_error("none of " + joined + " is installed");
}

}  // namespace quorix::dbbackup
