#pragma once
// The broker: the one long-running process. Each web application talks to
// its own Unix socket; the broker checks who is calling, reads one JSON
// request, lets the application's policy approve it, runs the program as a
// child with the flags only the broker sets, and writes the child's output
// back.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/policy.h"
#include "core/file.h"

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

// The child could not be started: no pipe, no process, no descriptor. Its
// text names the call and the reason.
class StartError : public std::runtime_error {
 public:
  StartError(const std::string& call, int err);
  int error() const { return err_; }

 private:
  int err_;
};

// Runs one child: arguments, standard input, time limit, and a descriptor
// that becomes readable when the child must be killed at once (the service
// stops and its grace is over); returns the child's output. Throws
// StartError when there is no child to run.
using RunFn = std::function<std::string(const std::vector<std::string>&, const std::string&,
                                        std::chrono::milliseconds, int cancelFd)>;

// Everything the service needs from outside, so tests can replace it.
struct Config {
  std::string dir = "/run/quorix";
  RunFn run;
  std::function<std::optional<UserIds>(const std::string& user)> lookup;
  // Throws Refusal.
  std::function<Approved(const std::string& app, const Request&)> authorize;
  std::function<void(const std::vector<std::string>& approved)> afterRequest;
  // One request's limit: the child's run time and the writing of its reply.
  std::chrono::milliseconds timeout{0};  // 0: 30 minutes
  std::chrono::milliseconds readDeadline{15000};
  // How long requests in flight may still take once the service stops;
  // then their children are killed and their connections shut down.
  std::chrono::milliseconds stopGrace{30000};
  // Listening sockets left open by the broker this process replaced, by
  // application name; each is used only when it is still the application's
  // socket.
  std::map<std::string, int> inherited;
};

// Children running at once; the other requests wait their turn in arrival
// order. Each child holds a database connection and up to 128 MiB of output.
// Of these places each served application keeps kReservedChildren that no
// other may take, so one application alone runs at most kMaxChildren minus
// the others' reserves (16 of 32 when all three are served).
inline constexpr int kMaxChildren = 32;
inline constexpr int kReservedChildren = 8;

// Connections open at once on one socket, from accept until close, waiting
// or running. One more is answered "broker_busy" and closed without reading
// it: idle connections held open by one application must not use up the
// broker's threads and descriptors.
inline constexpr int kMaxConnections = 256;

// How the service is told to end; both are descriptors (eventfd or pipe)
// that become readable. `stop` removes the socket files at once. `restart`
// keeps the sockets listening, so the process that replaces this one serves
// the clients that queued meanwhile.
struct StopFds {
  int stop = -1;
  int restart = -1;
};

// A listening socket kept open for the process that replaces the broker.
struct Listening {
  std::string app;
  std::string path;
  UniqueFd fd;
  uid_t uid = 0;  // the only user it serves
};

// Serves every application whose user exists until told to end. Requests in
// flight get `stopGrace` to finish. Returns the listening sockets when the
// service ended for a restart, nothing when it stopped. Throws
// std::runtime_error when a socket cannot be set up.
std::vector<Listening> serve(const Config& config, StopFds stop);

// Lets the sockets survive an exec: clears their close-on-exec flag and
// returns their description for QUORIX_BROKER_LISTEN_FDS ("admin:3,...").
std::string handOver(const std::vector<Listening>& sockets);

// Reads that description back; malformed entries are left out.
std::map<std::string, int> parseHandOver(const std::string& text);

// A request as the client sent it; nullopt when it is not a JSON object of
// the request's shape.
std::optional<Request> decodeRequest(const std::string& text);

// The refusal document, "permission_denied" with the refusal's key.
std::string refused(const std::string& key, const std::string& msg);

// The commands' own failure envelope ("system_error") for a request the
// broker could not run: "broker_busy" when it lacks the descriptors,
// processes or memory now (worth trying again), "command_start_failed" for
// any other reason the child did not start.
std::string notStarted(const StartError& e);
// The same "broker_busy" envelope for a connection over kMaxConnections.
std::string tooManyConnections();

// The user id of the process at the other end of a Unix socket.
std::optional<uid_t> peerUid(int fd);

// Runs /usr/local/bin/quorix with exactly PATH and LANG in its environment,
// `input` on its standard input, standard error discarded, at most 128 MiB of
// output kept; the whole process group is killed at the time limit or when
// `cancelFd` (may be -1) becomes readable.
std::string execRun(const std::vector<std::string>& args, const std::string& input,
                    std::chrono::milliseconds limit, int cancelFd);

// The same for any program (tests run a reporting stand-in).
std::string execRunProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input, std::chrono::milliseconds limit,
                           int cancelFd = -1);

// The system's user database.
std::optional<UserIds> lookupUser(const std::string& user);

inline constexpr size_t kMaxRequest = 262144;
inline constexpr size_t kMaxOutput = 134217728;

}  // namespace quorix::broker
