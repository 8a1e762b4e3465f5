#pragma once
// The broker: the one long-running process. Each web application talks to
// its own Unix socket; the broker checks who is calling, reads one JSON
// request, lets the application's policy approve it, runs the program as a
// child with the flags only the broker sets, and writes the child's output
// back.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/policy.h"

namespace quorix::broker {

struct App {
  std::string name;  // also the socket's base name and the policy's key
  std::string user;  // the only system user that may use the socket
};
const std::vector<App>& apps();

// What a request asks for.
struct Request {
  std::vector<std::string> args;
  std::string stdinText, ip, actor, session;
};

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// Everything the service needs from outside, so tests can replace it.
struct Config {
  std::string dir = "/run/quorix";
  // Runs one child: arguments, standard input, time limit; its output.
  std::function<std::string(const std::vector<std::string>&, const std::string&,
                            std::chrono::milliseconds)>
      run;
  std::function<std::optional<UserIds>(const std::string& user)> lookup;
  // Throws Refusal.
  std::function<Approved(const std::string& app, const Request&)> authorize;
  std::function<void(const std::vector<std::string>& approved)> afterRequest;
  std::chrono::milliseconds timeout{0};  // 0: 30 minutes
  std::chrono::milliseconds readDeadline{15000};
};

// Serves every application whose user exists until `stop` is set and its
// descriptor (an eventfd or pipe) becomes readable; requests in flight
// finish first. Throws std::runtime_error when a socket cannot be set up.
void serve(const Config& config, int stopFd);

// A request as the client sent it; nullopt when it is not a JSON object of
// the request's shape.
std::optional<Request> decodeRequest(const std::string& text);

// The refusal document, "permission_denied" with the refusal's key.
std::string refused(const std::string& key, const std::string& msg);

// The user id of the process at the other end of a Unix socket.
std::optional<uid_t> peerUid(int fd);

// Runs /usr/local/bin/quorix with exactly PATH and LANG in its environment,
// `input` on its standard input, standard error discarded, at most 128 MiB of
// output kept; the whole process group is killed at the time limit.
std::string execRun(const std::vector<std::string>& args, const std::string& input,
                    std::chrono::milliseconds limit);

// The same for any program (tests run a reporting stand-in).
std::string execRunProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input, std::chrono::milliseconds limit);

// The system's user database.
std::optional<UserIds> lookupUser(const std::string& user);

inline constexpr size_t kMaxRequest = 262144;
inline constexpr size_t kMaxOutput = 134217728;

}  // namespace quorix::broker
