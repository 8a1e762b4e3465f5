/*
 * Runs one prepared transfer over IPv6 first, then over IPv4 if IPv6 never connected. Both
 * attempts share one deadline, fixed at entry from limit, and every time limit is recomputed from
 * what remains of it.
 */
#include <algorithm>

#include "netutil/netutil.h"

namespace quorix::netutil {

namespace {

using Clock = std::chrono::steady_clock;

bool connected(curl::Easy& easy) {
  curl_off_t micros = 0;
  curl::api().easyGetinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &micros);
  // A connect time above zero means a connection was made. An IPv6 transfer that connected and
  // then failed is not retried over IPv4.
  return micros > 0;
}

long millisLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  // libcurl reads 0 as "no limit": keep at least one millisecond.
  return std::max<long>(1, static_cast<long>(left));
}

}  // namespace

CURLcode dialPreferIPv6(curl::Easy& easy, std::chrono::milliseconds limit,
                        const std::function<CURLcode()>& perform) {
  const Clock::time_point end = Clock::now() + limit;
  easy.set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V6));
  // The IPv6 connect is bounded by the smaller of kIPv6Bound and the time left. With limit 2000 ms
  // it gets 2000, and with 10000 ms it gets 3000.
  easy.set(CURLOPT_CONNECTTIMEOUT_MS,
           std::min(static_cast<long>(kIPv6Bound.count()), millisLeft(end)));
  easy.set(CURLOPT_TIMEOUT_MS, millisLeft(end));
  CURLcode rc = perform();
  if (rc == CURLE_OK || connected(easy)) return rc;

  easy.set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  // The IPv4 attempt gets whatever time the IPv6 attempt left, never less than 1 ms.
  easy.set(CURLOPT_CONNECTTIMEOUT_MS, millisLeft(end));
  easy.set(CURLOPT_TIMEOUT_MS, millisLeft(end));
  return perform();
}

}  // namespace quorix::netutil
