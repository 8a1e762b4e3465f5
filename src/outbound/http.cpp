#include <sys/socket.h>

#include <stdexcept>

#include "core/curl/curl.h"
#include "outbound/guarded_socket.h"
#include "outbound/outbound.h"

namespace quorix::outbound {

namespace {

// The answer's body is not wanted: the first byte of it ends the transfer.
size_t stopAtBody(char*, size_t, size_t, void*) {
  return 0;
}

}  // namespace

long sendHttp(const HttpRequest& request) {
  const curl::Api& api = curl::api();
  curl::Easy easy;
  std::string refused;  // the guard's reason, if it refused an address
  char error[CURL_ERROR_SIZE] = "";
  easy.set(CURLOPT_ERRORBUFFER, error);
  guardTransfer(easy, &refused);
  easy.set(CURLOPT_URL, request.url.c_str());
  easy.set(CURLOPT_PROTOCOLS_STR, "http,https");
  easy.set(CURLOPT_FOLLOWLOCATION, 0L);
  easy.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limit.count()));
  easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  easy.set(CURLOPT_WRITEFUNCTION, stopAtBody);
  if (request.method == "GET") {
    easy.set(CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") easy.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    easy.set(CURLOPT_POSTFIELDS, request.body.data());
  }
  curl::List headers;
  for (const auto& [name, value] : request.headers)
    // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
    headers.append(value.empty() ? name + ";" : name + ": " + value);
  headers.append("Expect:");
  easy.set(CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = api.easyPerform(easy.get());
  long status = 0;
  api.easyGetinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_WRITE_ERROR && status != 0) return status;  // stopped at the body
  if (rc == CURLE_OK) return status;
  if (!refused.empty() && rc == CURLE_COULDNT_CONNECT) throw std::runtime_error(refused);
  throw std::runtime_error(error[0] ? error : api.easyStrerror(rc));
}

}  // namespace quorix::outbound
