/*
 * Fetches an https address into memory through dialPreferIPv6. collect() appends each chunk to the
 * body up to maxBody, and openCloexec creates every socket with close-on-exec. The body and the
 * error text are reset before each attempt, so a failed IPv6 attempt leaves nothing in the IPv4
 * result.
 */
#include <sys/socket.h>

#include <stdexcept>

#include "netutil/netutil.h"

namespace quorix::netutil {

namespace {

struct Sink {
  std::string* body;
  size_t max;
  bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // Returning fewer bytes than were offered makes libcurl abort the transfer with a write error.
  // tooLarge records the reason: with max 100, a body of 90 and a chunk of 20, 110 > 100 aborts.
  if (sink->body->size() + n > sink->max) {
    sink->tooLarge = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

curl_socket_t openCloexec(void*, curlsocktype, curl_sockaddr* address) {
  // SOCK_CLOEXEC is combined with the socket type so the descriptor is close-on-exec from the
  // moment it exists.
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

Fetched get(const std::string& url, std::chrono::milliseconds limit, size_t maxBody) {
  const curl::Api& api = curl::api();
  curl::Easy easy;
  char error[CURL_ERROR_SIZE] = "";
  Fetched fetched;
  Sink sink{&fetched.body, maxBody};
  easy.set(CURLOPT_ERRORBUFFER, error);
  easy.set(CURLOPT_NOSIGNAL, 1L);
  // An empty proxy together with a no-proxy list of "*" keeps proxy environment variables from
  // taking effect.
  easy.set(CURLOPT_PROXY, "");
  easy.set(CURLOPT_NOPROXY, "*");
  // The release's own executable runs at the end of the update: it must not
  // inherit a socket of ours.
  easy.set(CURLOPT_OPENSOCKETFUNCTION, openCloexec);
  easy.set(CURLOPT_URL, url.c_str());
  easy.set(CURLOPT_HTTPGET, 1L);
  easy.set(CURLOPT_PROTOCOLS_STR, "https");
  easy.set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  easy.set(CURLOPT_FOLLOWLOCATION, 1L);
  easy.set(CURLOPT_MAXREDIRS, 10L);
  easy.set(CURLOPT_SSL_VERIFYPEER, 1L);
  easy.set(CURLOPT_SSL_VERIFYHOST, 2L);
  easy.set(CURLOPT_WRITEFUNCTION, collect);
  easy.set(CURLOPT_WRITEDATA, &sink);

  CURLcode rc = dialPreferIPv6(easy, limit, [&] {
    // Cleared for each attempt, so an IPv4 retry neither appends to a partial IPv6 body nor
    // reports a stale IPv6 error.
    error[0] = '\0';
    fetched.body.clear();
    return api.easyPerform(easy.get());
  });
  // Checked before rc, because an oversized body shows up in rc only as a generic write error.
  if (sink.tooLarge)
    throw std::runtime_error("the answer is larger than " + std::to_string(maxBody) + " bytes");
  if (rc != CURLE_OK) throw std::runtime_error(error[0] ? error : api.easyStrerror(rc));
  // The HTTP status is read only after a successful transfer; a 404 still returns normally, with
  // its status set.
  api.easyGetinfo(easy.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
  return fetched;
}

}  // namespace quorix::netutil
