// The applications' listening sockets: made afresh, or taken over from the
// broker this process replaced, and handed on to the next one.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "broker/listeners.h"
#include "core/strings.h"

namespace quorix::broker {

namespace {

// Only a socket that is still the application's own is taken over: a
// listening Unix stream socket bound to its path, which still names a socket.
bool listensAt(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int value = 0;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) != 0 || value != 1) return false;
  len = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &len) != 0 || value != SOCK_STREAM)
    return false;
  sockaddr_un addr = {};
  len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      addr.sun_family != AF_UNIX || len <= offsetof(sockaddr_un, sun_path))
    return false;
  std::string bound(addr.sun_path, strnlen(addr.sun_path, len - offsetof(sockaddr_un, sun_path)));
  return bound == path && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

UniqueFd listenAt(const std::string& path) {
  ::unlink(path.c_str());  // a stale socket of an earlier run
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0)
    throw std::runtime_error("listen unix " + path + ": " + std::strerror(errno));
  return fd;
}

void giveTo(const std::string& path, const UserIds& ids) {
  // lchown: a link planted at the path must never hand another file to the
  // application's user.
  int rc;
  while ((rc = ::lchown(path.c_str(), ids.uid, ids.gid)) != 0 && errno == EINTR) {
  }
  if (rc != 0) throw std::runtime_error("chown " + path + ": " + std::strerror(errno));
}

}  // namespace

std::vector<Listening> openListeners(const Config& cfg) {
  std::vector<Listening> open;
  try {
    for (const App& app : apps()) {
      std::string path = cfg.dir + "/" + app.name + ".sock";
      auto given = cfg.inherited.find(app.name);
      bool adopt = given != cfg.inherited.end() && listensAt(given->second, path);
      UniqueFd fd(adopt ? given->second : -1);
      auto ids = cfg.lookup(app.user);
      if (!ids) {
        // The application is gone: no socket for it, not even a dead one.
        if (adopt) ::unlink(path.c_str());
        continue;
      }
      if (adopt) {
        ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
      } else {
        fd = listenAt(path);
      }
      open.push_back(Listening{app.name, path, std::move(fd), ids->uid});
      giveTo(path, *ids);
    }
  } catch (...) {
    for (auto& l : open) ::unlink(l.path.c_str());
    throw;
  }
  // The accept loops wait in poll, which also watches for the stop.
  for (auto& l : open) ::fcntl(l.fd.get(), F_SETFL, O_NONBLOCK);
  return open;
}

void removeListeners(std::vector<Listening>& open) {
  for (auto& l : open) ::unlink(l.path.c_str());
  open.clear();
}

std::string handOver(const std::vector<Listening>& sockets) {
  std::string text;
  for (const auto& l : sockets) {
    ::fcntl(l.fd.get(), F_SETFD, 0);
    text += (text.empty() ? "" : ",") + l.app + ":" + std::to_string(l.fd.get());
  }
  return text;
}

std::map<std::string, int> parseHandOver(const std::string& text) {
  std::map<std::string, int> out;
  for (std::string_view entry : split(text, ',')) {
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    auto fd = parseInt(entry.substr(colon + 1));
    if (fd && *fd > 2 && *fd < 1 << 30) out[std::string(entry.substr(0, colon))] = int(*fd);
  }
  return out;
}

}  // namespace quorix::broker
