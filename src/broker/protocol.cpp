// The broker's fixed parts: its applications, the request it reads, the
// refusal it writes, and who is calling.
#include <pwd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "broker/broker.h"
#include "core/app_error.h"
#include "core/envelope.h"
#include "core/json_text.h"

namespace quorix::broker {

const std::vector<App>& apps() {
  static const std::vector<App> all = {
      {"admin", "quorix-admin"}, {"portal", "quorix-portal"}, {"api", "quorix-api"}};
  return all;
}

// The key and message are escaped by json::writeString; everything else is fixed text, so every
// refusal has the same shape, with code permission_denied and success false.
std::string refused(const std::string& key, const std::string& msg) {
  std::string out = "{\n  \"errors\": {\n    \"code\": \"permission_denied\",\n    \"key\": ";
  json::writeString(out, key, true);
  out += ",\n    \"msg\": ";
  json::writeString(out, msg, true);
  out += "\n  },\n  \"success\": false\n}\n";
  return out;
}

// The errno value is kept alongside the "call: reason" text so that notStarted can tell a passing
// shortage from a lasting failure.
StartError::StartError(const std::string& call, int err)
    : std::runtime_error(call + ": " + std::strerror(err)), err_(err) {}

// Running out of descriptors, processes or memory may pass, so those errors answer broker_busy and
// ask for a retry; any other error, such as ENOENT from posix_spawn, answers command_start_failed.
std::string notStarted(const StartError& e) {
  switch (e.error()) {
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case ENOMEM:
      return errorEnvelope(
          code::kSystem, "broker_busy",
          std::string("the broker cannot start the command now (") + e.what() + "); try again");
    default:
      return errorEnvelope(code::kSystem, "command_start_failed",
                           std::string("the command could not be started (") + e.what() + ")");
  }
}

std::string tooManyConnections() {
  return errorEnvelope(code::kSystem, "broker_busy",
                       "too many connections to this socket at once; try again");
}

// These are the kernel's credentials for the peer, not anything the client sends; a failed
// getsockopt gives no uid.
std::optional<uid_t> peerUid(int fd) {
  ucred cred;
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// An unknown user, a lookup error, or an entry too large for the 16 KiB buffer all give nullopt.
std::optional<UserIds> lookupUser(const std::string& user) {
  passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
    return std::nullopt;
  return UserIds{pw.pw_uid, pw.pw_gid};
}

// Parsing does not throw: text that is not a JSON object is rejected. A field that is absent or
// null keeps its default, but any other non-string type rejects the whole request, so
// {"args":["backup",1]} gives nullopt.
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

}  // namespace quorix::broker
