/*
 * Makes random version-4 UUIDs from OpenSSL's random source, and wraps a failure as the
 * application error a command reports.
 */
#include "core/uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "core/app_error.h"

namespace quorix {

std::string newUuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
  // Forces the version nibble to 4 and the variant bits to binary 10, leaving 122 random bits.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

std::string uuidOrFail() {
  try {
    return newUuid();
  } catch (const std::exception& e) {
    throw AppError(code::kUnknown, "unexpected_error", e.what());
  }
}

}  // namespace quorix
