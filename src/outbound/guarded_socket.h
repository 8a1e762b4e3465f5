#pragma once
// The guard as libcurl's socket opener: every resolved address is checked
// before libcurl connects to it.
#include <sys/socket.h>

#include <string>

#include "core/curl/curl.h"
#include "outbound/outbound.h"

namespace quorix::outbound {

// CURLOPT_OPENSOCKETFUNCTION; CURLOPT_OPENSOCKETDATA is the std::string
// that receives the guard's reason when it refuses an address (libcurl itself
// only reports that it could not connect).
inline curl_socket_t openGuarded(void* refused, curlsocktype, curl_sockaddr* address) {
  try {
    checkConnect(&address->addr);
  } catch (const Refused& e) {
    *static_cast<std::string*>(refused) = e.what();
    return CURL_SOCKET_BAD;
  }
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// What every outgoing transfer shares: proxy variables in the environment
// ignored, no signals, and each address through the guard (its reason into
// `refused`).
inline void guardTransfer(curl::Easy& easy, std::string* refused) {
  easy.set(CURLOPT_NOSIGNAL, 1L);
  easy.set(CURLOPT_PROXY, "");
  easy.set(CURLOPT_NOPROXY, "*");
  easy.set(CURLOPT_OPENSOCKETFUNCTION, openGuarded);
  easy.set(CURLOPT_OPENSOCKETDATA, refused);
}

}  // namespace quorix::outbound
