// The web code belongs to root and cannot be changed by the apps' users;
// their session files belong to the app's own user. The sessions trees are
// writable by those users, so every walk goes from descriptor to descriptor
// and never resolves a link: a link swapped in while root walks must not
// lead it anywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/file.h"
#include "sysmigrate/steps.h"

namespace quorix::sysmigrate {

namespace {

constexpr Ids kRoot{0, 0};
constexpr const char* kCodeDirs[] = {"admin", "portal", "api", "web", "shared"};

std::system_error sysError(int err, const std::string& what) {
  return std::system_error(err, std::generic_category(), what);
}

UniqueFd openDir(int dir, const std::string& name) {
  return UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in an open directory, "." and ".." left out.
std::vector<std::string> entries(int dir, const std::string& path) {
  int copy = ::dup(dir);
  if (copy < 0) throw sysError(errno, path);
  DIR* d = ::fdopendir(copy);
  if (!d) {
    int err = errno;
    ::close(copy);
    throw sysError(err, path);
  }
  ::rewinddir(d);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err) throw sysError(err, path);
  return names;
}

bool ownedBy(const std::optional<Stat>& st, Ids ids) {
  return st && st->uid == ids.uid && st->gid == ids.gid;
}

// Gives the web code to root with modes 0755 (directories) and 0644 (the
// rest), leaving links alone. Throws at the first failure.
class CodeWalk {
 public:
  explicit CodeWalk(int& changes) : changes_(changes) {}

  // The entry `name` of `dir`, and everything below it when it is a
  // directory; `skip` is a name left out of this directory's own listing.
  void entry(int dir, const std::string& name, const std::string& path,
             const std::string& skip = "") {
    std::optional<Stat> st = ops().owner(dir, name);
    if (!st) throw std::runtime_error(path + ": cannot read its owner");
    if (S_ISLNK(st->mode)) return;
    // From here on only the opened descriptor is changed: whatever the name
    // points at by now, it is the entry that was opened, and a link found in
    // its place is left alone.
    bool dirEntry = S_ISDIR(st->mode);
    UniqueFd fd = dirEntry ? openDir(dir, name)
                           : UniqueFd(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) throw sysError(errno, path);
    std::optional<Stat> opened = ops().owner(fd.get(), "");
    if (opened && S_ISLNK(opened->mode)) return;
    fix(fd.get(), path, opened, dirEntry ? 0755 : 0644, dirEntry);
    if (!dirEntry) return;
    for (const std::string& child : entries(fd.get(), path))
      if (child != skip) entry(fd.get(), child, path + "/" + child);
  }

 private:
  void fix(int fd, const std::string& path, const std::optional<Stat>& st, mode_t mode,
           bool readable) {
    if (!ownedBy(st, kRoot)) {
      if (int err = ops().chown(fd, "", kRoot)) throw sysError(err, path);
      changes_++;
    }
    if (!st || (st->mode & 07777) != mode) {
      // A descriptor opened only as a place takes no fchmod; its /proc entry
      // names that very inode.
      int rc = readable ? ::fchmod(fd, mode)
                        : ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
      if (rc != 0) throw sysError(errno, path);
      changes_++;
    }
  }

  int& changes_;
};

// Hands a sessions tree, links themselves included, to the app's user.
// Errors are passed over: a session file may vanish at any time.
void giveSessions(int dir, const std::string& name, Ids ids, int& changes) {
  std::optional<Stat> st = ops().owner(dir, name);
  if (st && S_ISDIR(st->mode)) {
    UniqueFd fd = openDir(dir, name);
    if (fd.get() < 0) return;
    if (!ownedBy(ops().owner(fd.get(), ""), ids) && ops().chown(fd.get(), "", ids) == 0) changes++;
    std::vector<std::string> names;
    try {
      names = entries(fd.get(), name);
    } catch (const std::system_error&) {
      return;
    }
    for (const std::string& child : names) giveSessions(fd.get(), child, ids, changes);
    return;
  }
  if (!ownedBy(st, ids) && ops().chown(dir, name, ids) == 0) changes++;
}

bool isDir(int dir, const std::string& name) {
  std::optional<Stat> st = ops().owner(dir, name);
  return st && S_ISDIR(st->mode);
}

}  // namespace

void fixWebCodeOwnership(Result& r) {
  UniqueFd root(::open(kWebappRoot, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return;
  int changes = 0;
  CodeWalk walk(changes);
  std::optional<Stat> st = ops().owner(root.get(), "");
  if (!ownedBy(st, kRoot)) {
    if (int err = ops().chown(root.get(), "", kRoot))
      r.warnings.push_back(sysError(err, kWebappRoot).what());
    else
      changes++;
  }
  if (!st || (st->mode & 07777) != 0755) {
    if (::fchmod(root.get(), 0755) != 0)
      r.warnings.push_back(sysError(errno, kWebappRoot).what());
    else
      changes++;
  }

  for (const char* sub : kCodeDirs) {
    if (!ops().owner(root.get(), sub)) continue;
    try {
      walk.entry(root.get(), sub, std::string(kWebappRoot) + "/" + sub, "sessions");
    } catch (const std::exception& e) {
      r.warnings.push_back(std::string("web code ") + sub + ": " + e.what());
    }
  }

  for (const App& app : {kApps[0], kApps[1]}) {
    UniqueFd appDir = openDir(root.get(), app.name);
    if (appDir.get() < 0 || !isDir(appDir.get(), "sessions")) continue;
    Ids ids;
    try {
      ids = ops().lookupId(app.user);
    } catch (const std::exception& e) {
      r.warnings.push_back(e.what());
      continue;
    }
    giveSessions(appDir.get(), "sessions", ids, changes);
  }

  if (changes > 0)
    r.applied.push_back("web code ownership (" + std::to_string(changes) + " change(s))");
}

}  // namespace quorix::sysmigrate
