#pragma once
// HTTPS fetches for the self-update: IPv6 first, IPv4 when IPv6 cannot
// connect, certificates checked against the system's roots.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "core/curl/curl.h"

namespace quorix::netutil {

// How long the IPv6 attempt may take to connect before IPv4 is tried.
inline constexpr std::chrono::milliseconds kIPv6Bound{3000};

// Runs `perform` on `easy` (a transfer set up except for its address family
// and time limits) over IPv6 with connecting bounded by kIPv6Bound; when no
// connection was made that way, for whatever reason (no IPv6 address,
// refused, silence), runs it again over IPv4 with what is left of `limit`.
// The IPv4 outcome is final. `limit` bounds the whole exchange, both
// attempts included.
CURLcode dialPreferIPv6(curl::Easy& easy, std::chrono::milliseconds limit,
                        const std::function<CURLcode()>& perform);

struct Fetched {
  long status = 0;
  std::string body;
};

// A GET of an https address through dialPreferIPv6. Redirects are followed
// to https addresses only: a plain http hop would make the digest check of
// what is downloaded worthless. Proxy variables are ignored. A body larger
// than `maxBody` is an error. Throws std::runtime_error with libcurl's reason.
Fetched get(const std::string& url, std::chrono::milliseconds limit, size_t maxBody);

}  // namespace quorix::netutil
