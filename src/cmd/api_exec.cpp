/*
 * Runs one API request. It reads a JSON object of at most 65536 bytes from stdin, checks the
 * command and action with api::allows, checks the arguments and authorizes the token. It then runs
 * this same executable as a child with the request's arguments, followed by the actor, the client
 * address and JSON output. The child's stdout is passed on only when it parses as a JSON object
 * with a non-null success member.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/process.h"
#include "core/strings.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

constexpr size_t kMaxApiRequest = 65536;

AppError invalid(const char* msg) {
  return AppError(code::kValidation, "invalid_request", msg);
}

std::string readRequest() {
  std::string data;
  // The buffer matches the limit, so a single read can bring in 65536 bytes; the size check after
  // each append rejects anything above that.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    // An interrupted read is retried; any other read error gets the same message as oversized
    // input.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw invalid("the request is unreadable or too large");
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxApiRequest) throw invalid("the request is unreadable or too large");
  }
}

struct ApiRequest {
  std::string token, command, action, remoteIp;
  std::vector<std::string> args;
};

ApiRequest decode(const std::string& text) {
  // Parsing without exceptions returns a discarded value on bad input, which is not an object and
  // so is rejected like any other non-object.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) throw invalid("the request is not valid JSON");
  ApiRequest req;
  auto str = [&](const char* key, std::string& into) {
    auto it = doc.find(key);
    // An absent or null key leaves the field empty; any other non-string value is rejected.
    if (it == doc.end() || it->is_null()) return;
    if (!it->is_string()) throw invalid("the request is not valid JSON");
    into = it->get<std::string>();
  };
  str("token", req.token), str("command", req.command), str("action", req.action);
  str("remote_ip", req.remoteIp);
  auto args = doc.find("args");
  if (args != doc.end() && !args->is_null()) {
    if (!args->is_array()) throw invalid("the request is not valid JSON");
    for (const auto& a : *args) {
      if (!a.is_string()) throw invalid("the request is not valid JSON");
      req.args.push_back(a.get<std::string>());
    }
  }
  return req;
}

void checkArgs(const std::vector<std::string>& args) {
  // More than 20 arguments are refused. Each must start with "--", must not be "--" alone, must be
  // at most 1024 bytes, and must hold no CR, LF or NUL. The three-byte string keeps the NUL, which
  // a plain C string would drop.
  if (args.size() > 20) throw AppError(code::kValidation, "invalid_args", "too many arguments");
  for (const auto& a : args) {
    // The actor and address of an API call are the token's and the
    // caller's, set below; an argument can never name them, nor the output.
    bool reserved =
        startsWith(a, "--output") || startsWith(a, "--actor") || startsWith(a, "--client-ip");
    if (!startsWith(a, "--") || a == "--" || a.size() > 1024 ||
        a.find_first_of(std::string("\r\n\0", 3)) != std::string::npos || reserved)
      throw AppError(code::kValidation, "invalid_args", "arguments must be --flag=value strings");
  }
}

std::string ownExecutable() {
  char buf[4096];
  // One byte is held back, and readlink does not NUL-terminate, so the string is built from the
  // returned length n.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    throw AppError(code::kSystem, "api_exec_failed",
                   std::string("finding the program's own executable: ") + std::strerror(errno));
  return std::string(buf, static_cast<size_t>(n));
}

void run(const Args&) {
  ApiRequest req = decode(readRequest());
  if (!api::allows(req.command, req.action))
    throw AppError(code::kNotFound, "unknown_command", "unknown command " + quote(req.command));
  checkArgs(req.args);
  std::string name;
  {
    // The block closes the database handle as soon as the token is authorized, before the child
    // starts.
    store::Db db = store::openDb();
    name = api::authorizeToken(db, req.token, req.command, req.action);
  }
  std::vector<std::string> argv = {ownExecutable(), req.command, req.action};
  argv.insert(argv.end(), req.args.begin(), req.args.end());
  // These are appended after the request's arguments. checkArgs already refused any argument with
  // these prefixes, so these are the only such flags the child receives.
  argv.push_back("--actor=api:" + name);
  argv.push_back("--client-ip=" + req.remoteIp);
  argv.push_back("--output=json");
  // The broker already bounds the request; the command keeps its whole time.
  proc::Output child = proc::run(argv, {}, proc::Streams::Apart, std::chrono::minutes(30));
  if (!child.started) throw AppError(code::kSystem, "api_exec_failed", child.err);
  auto doc = nlohmann::json::parse(child.out, nullptr, false);
  // Any JSON object with a non-null success is passed on, whether the command succeeded or failed;
  // child.out is written exactly as received.
  if (!doc.is_object() || !doc.contains("success") || doc["success"].is_null())
    throw AppError(code::kSystem, "api_exec_failed", "the command returned an unreadable answer");
  writeAll(1, child.out);
}

}  // namespace

extern constexpr Command kApiExec{
    "api exec",
    "Run one API request read as JSON on stdin ({token, command, action, args, remote_ip}) "
    "\u2014 the token is checked, scoped, and the allowed command executed",
    {},
    run};

}  // namespace quorix::cmd
