#pragma once
// Records of the country range files, for small geolocation fixtures.
#include <arpa/inet.h>

#include <string>

namespace quorix::testing {

// One 10-byte IPv4 record: first and last address, then the code.
inline std::string v4Range(const char* first, const char* last, const char* code) {
  unsigned char b[8];
  inet_pton(AF_INET, first, b);
  inet_pton(AF_INET, last, b + 4);
  return std::string(reinterpret_cast<char*>(b), 8) + code;
}

// One 34-byte IPv6 record.
inline std::string v6Range(const char* first, const char* last, const char* code) {
  unsigned char b[32];
  inet_pton(AF_INET6, first, b);
  inet_pton(AF_INET6, last, b + 16);
  return std::string(reinterpret_cast<char*>(b), 32) + code;
}

}  // namespace quorix::testing
