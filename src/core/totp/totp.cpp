/*
 * Makes and checks RFC 6238 codes. Secrets are 20 random bytes written as base32, and decodeSecret
 * turns typed text back into the HMAC key. code hashes one 30-second counter into six digits, and
 * verifyStep tries the current step and its neighbours against the replaceable clock.
 * provisioningUri builds the otpauth link an authenticator app scans.
 */
#include "core/totp/totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>

#include "core/secret/secret.h"
#include "core/strings.h"

namespace quorix::totp {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int kStepSeconds = 30;

// Bits pass through `buffer` most significant first, and each full 5 bits becomes one character.
// The last partial group is padded with zero bits on the right, so 20 bytes (160 bits) give
// exactly 32 characters and no '=' padding.
std::string base32(std::string_view bytes) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

// The path-segment sub-delimiters plus ':' and '@' pass unchanged, so the "ISSUER:LABEL" colon
// stays readable. '/', '?' and every other byte, each byte of a multi-byte character included, is
// percent-encoded.
std::string pathSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c) ||
        std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      percent(out, c);
  }
  return out;
}

// Form-style escaping: a space becomes '+', and '&' or '=' inside a value is encoded, so it cannot
// start another parameter.
std::string queryValue(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c))
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      percent(out, c);
  }
  return out;
}

}  // namespace

std::function<std::time_t()>& clock() {
  static std::function<std::time_t()> now = [] { return std::time(nullptr); };
  return now;
}

std::string generateSecret() {
  unsigned char bytes[20];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw secret::GenerationError();
  return base32(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string provisioningUri(std::string_view secret, std::string_view accountLabel,
                            std::string_view issuer) {
  std::string label = std::string(issuer) + ":" + std::string(accountLabel);
  return "otpauth://totp/" + pathSegment(label) +
         "?algorithm=SHA1&digits=6&issuer=" + queryValue(issuer) +
         "&period=30&secret=" + queryValue(secret);
}

std::optional<std::string> decodeSecret(std::string_view secret) {
  std::string key;
  unsigned buffer = 0;
  int bits = 0;
  size_t digits = 0;
  for (char c : trim(secret)) {
    if (c == ' ') continue;
    // Lower case is accepted by upper-casing first. '=' padding is not in the alphabet, so padded
    // text is refused.
    size_t v = kAlphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (v == std::string_view::npos) return std::nullopt;
    digits++;
    buffer = (buffer << 5) | static_cast<unsigned>(v);
    bits += 5;
    if (bits >= 8) {
      key += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  // No whole number of bytes is written with 1, 3 or 6 digits after the
  // last full group of 8; such a text was cut or mistyped. An empty key
  // would make codes anyone can compute.
  size_t tail = digits % 8;
  if (key.empty() || tail == 1 || tail == 3 || tail == 6) return std::nullopt;
  return key;
}

std::optional<std::string> code(std::string_view secret, std::uint64_t counter) {
  std::optional<std::string> key = decodeSecret(secret);
  if (!key) return std::nullopt;
  unsigned char message[8];
  // The counter goes in as 8 big-endian bytes, the most significant byte at message[0].
  for (int i = 7; i >= 0; i--, counter >>= 8) message[i] = static_cast<unsigned char>(counter);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), message, sizeof message, mac,
            &len) ||
      len < 20)
    return std::nullopt;
  // Dynamic truncation: the low 4 bits of the last byte pick an offset from 0 to 15, so offset+3
  // stays within the 20 bytes checked above. The top bit is masked off to keep the value positive.
  int offset = mac[len - 1] & 0x0F;
  std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                        (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                        (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
  std::string digits = std::to_string(value % 1000000);
  // Left-pads with zeros: a value of 4271 becomes "004271".
  return std::string(6 - digits.size(), '0') + digits;
}

std::optional<std::int64_t> verifyStep(std::string_view secret, std::string_view submitted) {
  submitted = trim(submitted);
  if (submitted.size() != 6) return std::nullopt;
  std::int64_t now = static_cast<std::int64_t>(clock()()) / kStepSeconds;
  // One step either side is accepted to allow for clock drift, and the matching step is returned
  // so the caller knows which window matched.
  for (std::int64_t step : {now, now - 1, now + 1}) {
    if (step < 0) continue;
    std::optional<std::string> expected = code(secret, static_cast<std::uint64_t>(step));
    // A secret that does not decode would fail all three steps alike, so the loop stops at once.
    if (!expected) return std::nullopt;
    if (CRYPTO_memcmp(expected->data(), submitted.data(), 6) == 0) return step;
  }
  return std::nullopt;
}

}  // namespace quorix::totp
