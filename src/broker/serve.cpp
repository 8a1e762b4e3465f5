#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "broker/broker.h"
#include "core/file.h"
#include "core/json_text.h"

namespace quorix::broker {

const std::vector<App>& apps() {
  static const std::vector<App> all = {
      {"admin", "quorix-admin"}, {"portal", "quorix-portal"}, {"api", "quorix-api"}};
  return all;
}

std::string refused(const std::string& key, const std::string& msg) {
  std::string out = "{\n  \"errors\": {\n    \"code\": \"permission_denied\",\n    \"key\": ";
  json::writeString(out, key, true);
  out += ",\n    \"msg\": ";
  json::writeString(out, msg, true);
  out += "\n  },\n  \"success\": false\n}\n";
  return out;
}

std::optional<uid_t> peerUid(int fd) {
  ucred cred;
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

std::optional<UserIds> lookupUser(const std::string& user) {
  passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
    return std::nullopt;
  return UserIds{pw.pw_uid, pw.pw_gid};
}

namespace {

// Counts connections in flight so stopping can wait for them.
class InFlight {
 public:
  void enter() {
    std::lock_guard<std::mutex> l(m_);
    n_++;
  }
  void leave() {
    std::lock_guard<std::mutex> l(m_);
    if (--n_ == 0) cv_.notify_all();
  }
  void waitIdle() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return n_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

void sendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Reads until the client shuts its writing half, at most one byte more than
// a request may hold, within the deadline.
std::optional<std::string> readRequest(int fd, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  std::string data;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p = {fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, kMaxRequest + 1 - data.size()), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) return data;
    data.append(buf, static_cast<size_t>(r));
    if (data.size() > kMaxRequest) return std::nullopt;
  }
}

}  // namespace

std::optional<Request> decodeRequest(const std::string& text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  Request req;
  auto str = [&](const char* key, std::string& into) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!str("stdin", req.stdinText) || !str("ip", req.ip) || !str("actor", req.actor) ||
      !str("session", req.session))
    return std::nullopt;
  auto args = doc.find("args");
  if (args != doc.end() && !args->is_null()) {
    if (!args->is_array()) return std::nullopt;
    for (const auto& a : *args) {
      if (!a.is_string()) return std::nullopt;
      req.args.push_back(a.get<std::string>());
    }
  }
  return req;
}

namespace {

void handle(const Config& cfg, const App& app, uid_t uid, int fd) {
  UniqueFd conn(fd);
  auto peer = peerUid(fd);
  if (!peer || *peer != uid) return;
  auto bytes = readRequest(fd, cfg.readDeadline);
  if (!bytes) {
    sendAll(fd, refused("invalid_request", "the request is unreadable or too large"));
    return;
  }
  auto req = decodeRequest(*bytes);
  if (!req) {
    sendAll(fd, refused("invalid_request", "the request is not valid JSON"));
    return;
  }
  Approved ok;
  try {
    ok = cfg.authorize(app.name, *req);
  } catch (const Refusal& r) {
    sendAll(fd, refused(r.key(), r.what()));
    return;
  } catch (const std::exception& e) {
    sendAll(fd, refused("broker_error", e.what()));
    return;
  }
  // --output=json comes first as well: the command line is read from left
  // to right, so an error in the words before the appended flags is still
  // printed as an envelope. The policy refuses any word naming --output.
  std::vector<std::string> args = {"--output=json"};
  args.insert(args.end(), ok.args.begin(), ok.args.end());
  args.push_back("--actor=" + ok.actor);
  args.push_back("--client-ip=" + ok.clientIp);
  args.push_back("--output=json");
  auto timeout = cfg.timeout.count() > 0 ? cfg.timeout : std::chrono::minutes(30);
  sendAll(fd, cfg.run(args, req->stdinText, timeout));
  if (cfg.afterRequest) cfg.afterRequest(ok.args);
}

struct Listener {
  const App* app;
  uid_t uid;
  std::string path;
  UniqueFd fd;
};

void acceptLoop(const Config& cfg, Listener& l) {
  InFlight inFlight;
  for (;;) {
    int c = ::accept4(l.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // EMFILE and the like: back off instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;  // the listener was shut down
    }
    inFlight.enter();
    try {
      std::thread([&cfg, &l, &inFlight, c] {
        handle(cfg, *l.app, l.uid, c);
        inFlight.leave();
      }).detach();
    } catch (const std::system_error&) {
      ::close(c);  // no thread to be had: this client is turned away
      inFlight.leave();
    }
  }
  inFlight.waitIdle();
}

[[noreturn]] void fail(std::vector<Listener>& open, mode_t mask, const std::string& why) {
  for (auto& l : open) ::unlink(l.path.c_str());
  open.clear();
  ::umask(mask);
  throw std::runtime_error(why);
}

}  // namespace

void serve(const Config& cfg, int stopFd) {
  std::error_code ec;
  std::filesystem::create_directories(cfg.dir, ec);
  if (ec) throw std::runtime_error("mkdir " + cfg.dir + ": " + ec.message());
  mode_t mask = ::umask(0177);
  std::vector<Listener> listeners;
  listeners.reserve(apps().size());
  for (const App& app : apps()) {
    auto ids = cfg.lookup(app.user);
    if (!ids) continue;
    std::string path = cfg.dir + "/" + app.name + ".sock";
    ::unlink(path.c_str());
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) fail(listeners, mask, "socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 256) != 0)
      fail(listeners, mask, "listen unix " + path + ": " + std::strerror(errno));
    // lchown: the path was just made by bind, but a link planted there in
    // between must never hand another file to the application's user.
    int rc;
    while ((rc = ::lchown(path.c_str(), ids->uid, ids->gid)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      std::string why = "chown " + path + ": " + std::strerror(errno);
      ::unlink(path.c_str());
      fail(listeners, mask, why);
    }
    listeners.push_back(Listener{&app, ids->uid, path, std::move(fd)});
  }
  // The sockets are made. From here on the children inherit a 077 mask:
  // their files stay private (0600) while a directory they make keeps its
  // search bit (0700), which the 0177 mask would take away.
  ::umask(077);
  std::vector<std::thread> loops;
  for (auto& l : listeners) loops.emplace_back([&cfg, &l] { acceptLoop(cfg, l); });

  for (;;) {
    pollfd p = {stopFd, POLLIN, 0};
    if (::poll(&p, 1, -1) > 0) break;
    if (errno != EINTR) break;
  }
  // Shutting a listening socket down wakes its accept; the socket files go
  // too, so no client connects to a broker that no longer answers.
  for (auto& l : listeners) {
    ::shutdown(l.fd.get(), SHUT_RDWR);
    ::unlink(l.path.c_str());
  }
  for (auto& t : loops) t.join();
  ::umask(mask);
}

}  // namespace quorix::broker
