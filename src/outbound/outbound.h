#pragma once
// What the panel may send to: the checks on the webhook URLs, headers and
// e-mail addresses administrators type in, and the guard every outgoing
// connection passes after its name has resolved, so a name cannot be pointed
// at the server itself or at the VPN's devices once it was accepted.
#include <sys/socket.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/prefix.h"

namespace quorix::outbound {

// A refused input or connection, with the text to show.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loopback, unspecified, link-local, multicast and the VPN's device
// networks (10.8.0.0/24, fd42:42:42::/64); an IPv4 address written as IPv6
// (::ffff:a.b.c.d) is judged as IPv4. Every other address is allowed.
bool blocked(const net::Prefix& address);

// The guard before each connection attempt: throws Refused ("connections to
// ADDRESS are not allowed") for a blocked address or one of this server's
// own, as its interfaces hold them at that moment.
void checkConnect(const sockaddr* address);

// Throw Refused with the text to show.
void validUrl(std::string_view text);
void validHeader(std::string_view name, std::string_view value);
void validEmail(std::string_view text);

// The host of a URL that validUrl accepted, without brackets or port.
std::string urlHost(std::string_view url);

// One HTTP exchange, sent through the guard with no proxy and no redirect
// followed.
struct HttpRequest {
  std::string method = "POST";  // "GET", "POST"
  std::string url;
  // Sent in this order; an empty value is sent empty, not dropped.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds limit{10000};  // connecting, and the whole exchange
};

// The answer's status. Only the status line and headers are waited for: the
// body is never read. Throws std::runtime_error with the reason (a refused
// address reads "connections to ADDRESS are not allowed").
long sendHttp(const HttpRequest& request);

// One SMTP relay conversation.
struct MailRelay {
  std::string host;
  int port = 587;
  std::string encryption = "starttls";  // "none", "starttls", "tls"
  std::string username, password;       // no login when the username is empty
};

// Sends `message` (header lines ending CR LF, body lines LF) from `from` to
// the one recipient `to`: 10 s to connect through the guard, 30 s for the
// rest; every line end goes out as CR LF. Throws std::runtime_error with
// the reason: "connecting to HOST:PORT: …", "smtp client: …", "the server
// does not offer STARTTLS", "starttls: …", "refusing to send a password
// without encryption", "smtp auth: …", or the relay's own reply.
void sendMail(const MailRelay& relay, const std::string& from, const std::string& to,
              const std::string& message);

// The plain-text message of one event: the header lines (CR LF), then
// "Event: TYPE", an empty line and one "name: value" line per parameter in
// name order (LF), line breaks inside a line turned into spaces.
std::string eventMessage(const std::string& to, const std::string& from,
                         const std::string& eventType, const nlohmann::json& params);

// An event parameter as text: a string as it is, a number in the shortest
// form of a double (1e+06, 999999, 1.5e+06, 1e-05), true or false, anything
// else as JSON.
std::string valueText(const nlohmann::json& value);

}  // namespace quorix::outbound
