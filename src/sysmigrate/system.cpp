// The migration's operations on the real system, and its file writer.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/file.h"
#include "core/process.h"
#include "sysmigrate/sysmigrate.h"

namespace quorix::sysmigrate {

namespace {

std::optional<Ids> findUser(const std::string& user) {
  passwd pw{}, *found = nullptr;
  // The buffer is 16384 bytes; an entry that needs more makes getpwnam_r fail, and that user is
  // then treated as not found.
  std::vector<char> buf(16384);
  // An error and a missing user both give nullopt, so userExists returns false and lookupId throws
  // in either case.
  if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
    return std::nullopt;
  return Ids{pw.pw_uid, pw.pw_gid};
}

int flagsFor(const std::string& name) {
  // With an empty name, AT_EMPTY_PATH makes fchownat and fstatat act on the descriptor itself;
  // AT_SYMLINK_NOFOLLOW is always set, so a link is changed or read itself, not its target.
  return name.empty() ? AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW : AT_SYMLINK_NOFOLLOW;
}

CommandResult runCommand(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // apt-get may take a while; the default limit is for the network tools.
  proc::Output out = proc::run(argv, {}, proc::Streams::Combined, std::chrono::minutes(15));
  CommandResult r{out.out, ""};
  if (!out.ok()) {
    std::string joined;
    // The arguments are joined with single spaces, giving "program a b: <failure>: <trimmed
    // output>".
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    r.error = program + " " + joined + ": " + out.failure() + ": " + proc::trimmed(out.out);
  }
  return r;
}

}  // namespace

System realSystem() {
  System s;
  s.userExists = [](const std::string& user) { return findUser(user).has_value(); };
  s.lookupId = [](const std::string& user) {
    std::optional<Ids> ids = findUser(user);
    if (!ids) throw std::runtime_error("user: unknown user " + user);
    return *ids;
  };
  s.chown = [](int dir, const std::string& name, Ids ids) {
    // errno is read right after the call, before anything else can overwrite it.
    return ::fchownat(dir, name.c_str(), ids.uid, ids.gid, flagsFor(name)) == 0 ? 0 : errno;
  };
  s.owner = [](int dir, const std::string& name) -> std::optional<Stat> {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, flagsFor(name)) != 0) return std::nullopt;
    return Stat{st.st_uid, st.st_gid, st.st_mode};
  };
  s.command = runCommand;
  s.lookPath = [](const std::string& tool) { return proc::findTool(tool); };
  return s;
}

System& ops() {
  // Built on the first call; tests swap its members through the returned reference.
  static System s = realSystem();
  return s;
}

bool writeFile(const std::string& path, std::string_view content, mode_t mode) {
  // A link in place of the file is replaced, never written through.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() >= 0) {
    struct stat st;
    // A failed fstat or a non-regular entry is not compared; control falls through to replacing
    // it.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::string current;
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) current.append(buf, size_t(n));
      // The content is compared only after read hits end of file (n == 0); a read error leaves the
      // file to be rewritten.
      if (n == 0 && current == content) {
        // Only the low 12 mode bits, permissions plus the setuid, setgid and sticky bits, are
        // compared with mode.
        if ((st.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0)
          throw std::system_error(errno, std::generic_category(), path);
        return false;
      }
    }
  } else if (errno != ENOENT && errno != ELOOP) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!std::filesystem::is_directory(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
    if (ec) throw std::system_error(ec, parent.string());
    // Only the parent itself is set to 0755, and a failure here is ignored; intermediate
    // directories keep whatever mode they were created with.
    std::filesystem::permissions(parent, std::filesystem::perms(0755), ec);
  }
  replaceFile(path, content, static_cast<int>(mode));
  return true;
}

}  // namespace quorix::sysmigrate
