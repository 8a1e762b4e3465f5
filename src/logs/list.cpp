/*
 * Lists the log sources that can be read: .log files in kDir, the fixed extra files and the
 * journal units. They are merged into one map by name, so the result is sorted by name and a later
 * kind replaces an earlier one with the same name. find checks the name and then rescans the whole
 * list.
 */
#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "logs/logs.h"

namespace quorix::logs {

namespace {

const RE2& namePattern() {
  static const RE2 pattern(kNamePattern);
  return pattern;
}

std::string rfc3339(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // Always 20 characters, in UTC; for example, time 0 gives 1970-01-01T00:00:00Z.
  return buf;
}

// A file source when the entry is a regular file itself: the web apps may
// write the log directory, and a link there must not lead root's tail to a
// file of their choosing.
void addFile(std::map<std::string, Source>& into, std::string_view name, const std::string& path,
             int dirFd, const char* entry) {
  struct stat st;
  if (::fstatat(dirFd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  Source s;
  s.name = std::string(name);
  s.path = path;
  s.size = static_cast<std::int64_t>(st.st_size);
  s.modified = rfc3339(st.st_mtime);
  into[s.name] = std::move(s);
}

}  // namespace

std::vector<Source> list() {
  std::map<std::string, Source> byName;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(kDir), ::closedir);
  // A missing directory is not an error, and the extras and journals are still listed.
  if (!dir && errno != ENOENT)
    throw Error(std::string("open ") + kDir + ": " + std::strerror(errno));
  constexpr std::string_view kSuffix = ".log";
  while (dir) {
    // Cleared first because readdir answers null both at the end and on error, and only errno
    // tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) throw Error(std::string("read ") + kDir + ": " + std::strerror(errno));
      break;
    }
    std::string_view file(e->d_name);
    // A file named just ".log" is skipped, since its name would be empty.
    if (file.size() <= kSuffix.size() || file.substr(file.size() - kSuffix.size()) != kSuffix)
      continue;
    std::string_view name = file.substr(0, file.size() - kSuffix.size());
    if (!RE2::FullMatch(name, namePattern())) continue;
    addFile(byName, name, std::string(kDir) + "/" + e->d_name, ::dirfd(dir.get()), e->d_name);
  }
  for (const Extra& x : kExtras) {
    std::string path(x.path);
    // Extras also go through addFile, so an extra that is missing or is a link is left out.
    addFile(byName, x.name, path, AT_FDCWD, path.c_str());
  }
  for (const Journal& j : kJournals) {
    Source s;
    s.name = std::string(j.name);
    s.unit = std::string(j.unit);
    byName[s.name] = std::move(s);
  }
  std::vector<Source> sources;
  for (auto& [name, s] : byName) sources.push_back(std::move(s));
  return sources;
}

Source find(const std::string& name) {
  if (!RE2::FullMatch(name, namePattern())) throw Unknown();
  for (Source& s : list())
    if (s.name == name) return s;
  throw Unknown();
}

}  // namespace quorix::logs
