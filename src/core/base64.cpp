/*
 * Wraps OpenSSL's block base64 calls. Buffers are sized from the input length, and the output is
 * trimmed to the length actually produced.
 */
#include "core/base64.h"

#include <openssl/evp.h>

namespace quorix {

namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string base64Encode(std::string_view raw) {
  // Four characters per started group of three bytes, so 5 bytes need 8.
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(raw),
                          static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // A length that is not a multiple of 4 is refused; 3 bytes per 4 characters, so 8 characters
  // leave room for 6.
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(text),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  // For "QQ==" the decoder reports 3 bytes, and the two = signs remove 2, leaving 1.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace quorix
