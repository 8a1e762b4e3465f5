#include <sys/socket.h>

#include <cstring>
#include <stdexcept>

#include "core/curl/curl.h"
#include "core/strings.h"
#include "outbound/guarded_socket.h"
#include "outbound/outbound.h"

namespace quorix::outbound {

namespace {

// What one conversation saw, gathered from libcurl's callbacks: libcurl's
// own error texts lose the relay's reply ("RCPT failed: 550") and it does
// not say whether the relay offered a login at all.
struct Conversation {
  std::string refused;    // the guard's reason
  bool answered = false;  // the relay said anything
  bool authSent = false;  // AUTH went out
  bool loggedIn = false;  // and was accepted
  bool wantLogin = false;
  std::string refusal;     // the relay's latest 4xx or 5xx reply
  bool connected = false;  // the TCP connection stood
  std::string data;        // the message, CR LF line ends
  size_t sent = 0;
};

int watch(CURL*, curl_infotype type, char* data, size_t size, void* clientp) {
  auto* c = static_cast<Conversation*>(clientp);
  std::string_view text(data, size);
  if (type == CURLINFO_HEADER_IN) {
    c->answered = true;
    std::string_view line = trim(text);
    if (startsWith(line, "4") || startsWith(line, "5")) c->refusal = std::string(line);
    if (c->authSent && startsWith(line, "235")) c->loggedIn = true;
  } else if (type == CURLINFO_TEXT && startsWith(text, "Connected to ")) {
    c->connected = true;
  } else if (type == CURLINFO_HEADER_OUT && startsWith(text, "AUTH ")) {
    c->authSent = true;
  }
  return 0;
}

// Called once the session is set up, before MAIL FROM: a relay that offered
// no login gets no mail (libcurl would send it unauthenticated).
int beforeMail(void* clientp, char*, char*, int, int) {
  auto* c = static_cast<Conversation*>(clientp);
  return c->wantLogin && !c->loggedIn ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

size_t feed(char* buffer, size_t size, size_t items, void* clientp) {
  auto* c = static_cast<Conversation*>(clientp);
  size_t n = std::min(size * items, c->data.size() - c->sent);
  std::memcpy(buffer, c->data.data() + c->sent, n);
  c->sent += n;
  return n;
}

// Every line end as CR LF, once: the header's are already, the body's are
// LF alone (libcurl's own conversion would double the header's CRs).
std::string withCrLf(const std::string& message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32);
  for (size_t i = 0; i < message.size(); i++) {
    char ch = message[i];
    if (ch == '\n' && (i == 0 || message[i - 1] != '\r')) out += '\r';
    out += ch;
  }
  return out;
}

}  // namespace

void sendMail(const MailRelay& relay, const std::string& from, const std::string& to,
              const std::string& message) {
  std::string address =
      relay.host.find(':') != std::string::npos ? "[" + relay.host + "]" : relay.host;
  address += ":" + std::to_string(relay.port);
  if (!relay.username.empty() && relay.encryption == "none")
    throw std::runtime_error("refusing to send a password without encryption");

  const curl::Api& api = curl::api();
  curl::Easy easy;
  Conversation c;
  c.wantLogin = !relay.username.empty();
  c.data = withCrLf(message);
  char error[CURL_ERROR_SIZE] = "";
  easy.set(CURLOPT_ERRORBUFFER, error);
  guardTransfer(easy, &c.refused);
  // The path names what EHLO says: "localhost", not this machine's name.
  std::string scheme = relay.encryption == "tls" ? "smtps://" : "smtp://";
  easy.set(CURLOPT_URL, (scheme + address + "/localhost").c_str());
  easy.set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  easy.set(CURLOPT_CONNECTTIMEOUT, 10L);
  easy.set(CURLOPT_TIMEOUT, 40L);
  easy.set(CURLOPT_VERBOSE, 1L);
  easy.set(CURLOPT_DEBUGFUNCTION, watch);
  easy.set(CURLOPT_DEBUGDATA, &c);
  easy.set(CURLOPT_PREREQFUNCTION, beforeMail);
  easy.set(CURLOPT_PREREQDATA, &c);
  if (relay.encryption == "starttls") easy.set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (c.wantLogin) {
    easy.set(CURLOPT_USERNAME, relay.username.c_str());
    easy.set(CURLOPT_PASSWORD, relay.password.c_str());
    easy.set(CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  }
  easy.set(CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
  curl::List recipients;
  recipients.append("<" + to + ">");
  easy.set(CURLOPT_MAIL_RCPT, recipients.get());
  easy.set(CURLOPT_UPLOAD, 1L);
  easy.set(CURLOPT_READFUNCTION, feed);
  easy.set(CURLOPT_READDATA, &c);
  easy.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(c.data.size()));

  CURLcode rc = api.easyPerform(easy.get());
  if (rc == CURLE_OK) return;
  std::string reason = error[0] ? error : api.easyStrerror(rc);
  if (!c.connected && !c.answered) {
    if (!c.refused.empty() && rc == CURLE_COULDNT_CONNECT) reason = c.refused;
    throw std::runtime_error("connecting to " + address + ": " + reason);
  }
  switch (rc) {
    case CURLE_USE_SSL_FAILED:
      throw std::runtime_error("the server does not offer STARTTLS");
    case CURLE_LOGIN_DENIED:
      throw std::runtime_error("smtp auth: " + (c.refusal.empty() ? reason : c.refusal));
    case CURLE_ABORTED_BY_CALLBACK:
      throw std::runtime_error("smtp auth: the server offers no login");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      if (relay.encryption == "starttls") throw std::runtime_error("starttls: " + reason);
      throw std::runtime_error("smtp client: " + reason);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      throw std::runtime_error("smtp client: " + reason);
    default:
      // A refused sender, recipient or message: the relay's own words.
      throw std::runtime_error(c.refusal.empty() ? reason : c.refusal);
  }
}

}  // namespace quorix::outbound
