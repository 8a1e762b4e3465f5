#include "core/secret/secret.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <istream>
#include <memory>

#include "core/strings.h"

namespace quorix::secret {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The largest multiple of 62 that fits in a byte is 248: keeping only bytes
// below it gives every character exactly four byte values.
constexpr unsigned kAcceptBelow = 248;

constexpr unsigned long kBcryptCost = 10;
constexpr std::size_t kBcryptLength = 60;
// bcrypt reads no further than this; a longer password would be stored as
// if its tail did not exist.
constexpr std::size_t kBcryptMaxBytes = 72;

// Made once from 19 random characters that were thrown away at once, so no
// one knows a password it matches. Shipped as a constant rather than computed
// on first use: every process then pays exactly one comparison for an
// unknown name, never a hash and a comparison.
constexpr std::string_view kDummyHash =
    "$2b$10$uGCt2Mb5Jbw/2umopcfPaeciXQYMaPSr/siupesynnGFaSCs5pZYK";

void randomBytes(unsigned char* out, std::size_t n) {
  if (n == 0) return;
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw GenerationError();
}

bool isBcryptChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/';
}

// "$2a$", "$2b$" or "$2y$", two cost digits, "$", then 22 salt and 31 hash
// characters. "$2x$" (the marker of an old sign-extension bug) and every
// other scheme are refused: a DES hash, for one, would accept any password
// that shares its first eight characters.
bool isBcryptHash(std::string_view s) {
  if (s.size() != kBcryptLength) return false;
  if (s[0] != '$' || s[1] != '2' || (s[2] != 'a' && s[2] != 'b' && s[2] != 'y') || s[3] != '$')
    return false;
  if (s[4] < '0' || s[4] > '9' || s[5] < '0' || s[5] > '9' || s[6] != '$') return false;
  return std::all_of(s.begin() + 7, s.end(), isBcryptChar);
}

// libcrypt's working area holds the password while it hashes; it is large,
// so it lives on the heap, and it is wiped before it is freed.
struct CryptArea {
  std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
  ~CryptArea() { OPENSSL_cleanse(data.get(), sizeof *data); }
};

// A NUL ends the password as libcrypt sees it, so one is never passed on.
bool fitsBcrypt(std::string_view password) {
  return password.find('\0') == std::string_view::npos;
}

// readLines on any source of bytes: `next` gives the next byte, or EOF at
// the end of input.
template <typename NextByte>
std::vector<std::string> linesFrom(NextByte next, std::size_t n) {
  std::vector<std::string> out(n);
  for (std::size_t i = 0; i < n; i++) {
    std::string line;
    bool ended = false;  // by a line feed rather than the end of input
    bool tooLong = false;
    for (;;) {
      int c = next();
      if (c == EOF) break;
      if (c == '\n') {
        ended = true;
        break;
      }
      // One byte of room for a carriage return that will be dropped.
      if (line.size() > kMaxLineBytes) {
        tooLong = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (tooLong || line.size() > kMaxLineBytes) break;
    if (!ended && line.empty()) break;
    out[i] = std::string(trim(line));
    if (!ended) break;  // a terminal would wait again after its end of input
  }
  return out;
}

}  // namespace

std::vector<std::string> readLines(std::istream& in, std::size_t n) {
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return std::vector<std::string>(n);
  return linesFrom([buf] { return buf->sbumpc(); }, n);
}

// Through stdio rather than std::cin: a program that includes <iostream>
// builds the standard streams and their locales before main, in every
// process, and most commands never read their input.
std::vector<std::string> readStdinLines(std::size_t n) {
  return linesFrom([] { return std::getc(stdin); }, n);
}

std::string generateAlphanumeric(std::size_t n) {
  std::string out;
  out.reserve(n);
  unsigned char bytes[64];
  while (out.size() < n) {
    // Never more bytes than characters still missing, so each byte drawn is
    // either used or thrown away, as the rejection rule demands.
    std::size_t want = std::min(sizeof bytes, n - out.size());
    randomBytes(bytes, want);
    for (std::size_t i = 0; i < want; i++) {
      if (bytes[i] < kAcceptBelow) out.push_back(kAlphabet[bytes[i] % kAlphabet.size()]);
    }
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

std::string generatePassword() {
  // 255 is the one byte value that would make length 23 more likely than
  // the others (256 = 5 * 51 + 1).
  unsigned char b = 255;
  while (b == 255) randomBytes(&b, 1);
  return generateAlphanumeric(23 + b % 5);
}

std::string hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 digest failed");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; i++) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string hashPassword(std::string_view password) {
  if (!fitsBcrypt(password)) throw HashError("the password contains a NUL byte");
  if (password.size() > kBcryptMaxBytes) throw HashError("the password is longer than 72 bytes");

  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) throw HashError("the secure random source failed");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* made = crypt_gensalt_rn("$2b$", kBcryptCost, reinterpret_cast<const char*>(salt),
                                      sizeof salt, setting, sizeof setting);
  OPENSSL_cleanse(salt, sizeof salt);
  if (made == nullptr) throw HashError("bcrypt could not make a salt");

  CryptArea area;
  std::string phrase(password);
  const char* result = crypt_r(phrase.c_str(), setting, area.data.get());
  OPENSSL_cleanse(phrase.data(), phrase.size());
  // libcrypt signals failure either with a null pointer or with a text
  // starting with "*", which can never be a hash.
  if (result == nullptr || !isBcryptHash(result)) throw HashError("bcrypt hashing failed");
  return std::string(result);
}

bool checkPassword(std::string_view password, std::string_view stored) {
  if (!isBcryptHash(stored) || !fitsBcrypt(password)) return false;
  CryptArea area;
  std::string phrase(password);
  std::string setting(stored);
  const char* result = crypt_r(phrase.c_str(), setting.c_str(), area.data.get());
  OPENSSL_cleanse(phrase.data(), phrase.size());
  if (result == nullptr) return false;
  std::string_view computed(result);
  // Constant time, so the response time tells nothing about how many
  // leading characters of a guessed hash were right.
  return computed.size() == stored.size() &&
         CRYPTO_memcmp(computed.data(), stored.data(), stored.size()) == 0;
}

std::string_view dummyHash() {
  return kDummyHash;
}

}  // namespace quorix::secret
