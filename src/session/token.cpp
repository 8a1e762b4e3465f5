/*
 * Mints and verifies tokens of the form v1.<base64url account>.<expiry seconds>.<base64url
 * HMAC-SHA256>. Both sides sign the same text through signature(). mint loads or creates the key
 * through ops().keyPath, while verify only reads it and checks the signature before the expiry.
 * ops() holds the clock and key path in one function-static Ops that every later call shares.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "core/strings.h"
#include "session/base64url.h"
#include "session/key.h"
#include "session/session.h"

namespace quorix::session {

namespace {

constexpr std::string_view kVersion = "v1";

const char* textOf(Failure f) {
  switch (f) {
    case Failure::Invalid:
      return "invalid session token";
    case Failure::Expired:
      return "expired session token";
    case Failure::ShortKey:
      return "the session key file is too short to use";
  }
  // Reached only for a value outside the enum's three named cases.
  return "invalid session token";
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(ops().now().time_since_epoch()).count();
}

// The signature as the token writes it; `expiry` is the token's own digits.
std::string signature(const std::string& key, std::string_view account, std::string_view expiry) {
  std::string text;
  text.reserve(account.size() + expiry.size() + 4);
  // With now at 0 and account "acct", the signed text is "v1|acct|43200".
  text.append(kVersion).append("|").append(account).append("|").append(expiry);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len))
    throw std::runtime_error("could not sign the session token");
  std::string out = base64urlEncode(std::string_view(reinterpret_cast<char*>(mac), len));
  OPENSSL_cleanse(mac, sizeof mac);
  return out;
}

}  // namespace

Error::Error(Failure f) : std::runtime_error(textOf(f)), failure_(f) {}

Ops defaultOps() {
  return Ops{[] { return std::chrono::system_clock::now(); }, kKeyPath};
}

Ops& ops() {
  static Ops current = defaultOps();
  return current;
}

std::string mint(std::string_view account) {
  std::string key = loadOrCreateKey(ops().keyPath);
  std::string expiry = std::to_string(nowSeconds() + kLifetime.count());
  std::string sig = signature(key, account, expiry);
  // The key copy is wiped as soon as the signature exists; the token carries only the signature.
  OPENSSL_cleanse(key.data(), key.size());
  std::string token(kVersion);
  token.append(".").append(base64urlEncode(account)).append(".").append(expiry);
  return token.append(".").append(sig);
}

std::string verify(std::string_view token) {
  std::vector<std::string_view> parts = split(token, '.');
  // The account part is base64url, whose alphabet has no '.', so a well-formed token splits into
  // exactly four parts.
  if (parts.size() != 4 || parts[0] != kVersion) throw Error(Failure::Invalid);
  std::optional<std::string> account = base64urlDecode(parts[1]);
  std::optional<long long> expiry = parseInt(parts[2]);
  if (!account || !expiry) throw Error(Failure::Invalid);
  std::optional<std::string> key = readKey(ops().keyPath);
  if (!key) throw Error(Failure::Invalid);
  // The token's own expiry digits are signed, not a reformatted number, so "043200" and "43200"
  // need different signatures.
  std::string expected = signature(*key, *account, parts[2]);
  OPENSSL_cleanse(key->data(), key->size());
  // Equal lengths are compared over every byte, so the time taken tells an
  // attacker nothing about how much of a forged signature was right.
  bool match = expected.size() == parts[3].size() &&
               CRYPTO_memcmp(expected.data(), parts[3].data(), expected.size()) == 0;
  if (!match) throw Error(Failure::Invalid);
  // An expiry equal to the current second still passes.
  if (*expiry < nowSeconds()) throw Error(Failure::Expired);
  return *account;
}

}  // namespace quorix::session
