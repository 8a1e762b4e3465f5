/*
 * Seals and opens secrets with AES-256-GCM under a key read from the file at sealKeyPath(), which
 * is created on the first seal. seal draws a 12-byte nonce, binds the purpose as authenticated
 * data, and stores the nonce, the cipher text and the 16-byte tag as base64 after the prefix.
 * unseal splits them back in that same order and opens them only with the same purpose. unseal
 * never creates a key, because a fresh key could not open anything sealed before, so a missing key
 * file is an error there.
 */
#include "core/secret/seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>
#include <system_error>

#include "core/base64.h"
#include "core/key_file.h"
#include "core/secret/secret.h"

namespace quorix::secret {

namespace {

constexpr std::string_view kPrefix = "sealed:v1:";
constexpr int kNonceBytes = 12, kTagBytes = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

std::string keyError(const std::string& why) {
  return "the key file " + sealKeyPath() + " " + why;
}

std::optional<std::string> storedKey() {
  std::optional<std::string> key;
  try {
    key = readKeyFile(sealKeyPath());
  } catch (const std::system_error& e) {
    throw SealError(keyError(std::string("cannot be read: ") + e.code().message()));
  }
  // A short key is never replaced: values sealed under it would be lost.
  if (key && key->size() < kSealKeyBytes) throw SealError(keyError("is too short to use"));
  // A longer key file is accepted and only its first kSealKeyBytes bytes are used: a 40-byte file
  // gives the same key as its first 32 bytes.
  if (key) key->resize(kSealKeyBytes);
  return key;
}

std::string loadOrCreateKey() {
  if (std::optional<std::string> key = storedKey()) return *key;
  std::string fresh(kSealKeyBytes, '\0');
  if (RAND_bytes(bytes(fresh), static_cast<int>(fresh.size())) != 1) throw GenerationError();
  try {
    if (createKeyFile(sealKeyPath(), fresh)) return fresh;
  } catch (const std::system_error& e) {
    throw SealError(keyError(std::string("cannot be created: ") + e.code().message()));
  }
  // Another process created it first: its key is the one to use.
  if (std::optional<std::string> key = storedKey()) return *key;
  throw SealError(keyError("cannot be created"));
}

}  // namespace

std::string& sealKeyPath() {
  static std::string path = kSealKeyPath;
  return path;
}

std::string seal(std::string_view purpose, std::string_view plain) {
  std::string key = loadOrCreateKey();
  // The nonce sits at offset 0, the cipher text at 12 and the tag at 12 + plain.size(). GCM's
  // cipher text is as long as the plain text, so a 5-byte secret needs 12 + 5 + 16 = 33 bytes.
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  if (RAND_bytes(bytes(out), kNonceBytes) != 1) throw GenerationError();
  Cipher c(EVP_CIPHER_CTX_new());
  int len = 0;
  // The first update, with a null output, feeds the purpose as authenticated data only, and it has
  // to come before the plain text is fed.
  bool ok =
      c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(out)) == 1 &&
      EVP_EncryptUpdate(c.get(), nullptr, &len, bytes(purpose), static_cast<int>(purpose.size())) ==
          1 &&
      EVP_EncryptUpdate(c.get(), bytes(out) + kNonceBytes, &len, bytes(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(c.get(), bytes(out) + kNonceBytes + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          bytes(out) + kNonceBytes + plain.size()) == 1;
  if (!ok) throw SealError("sealing the secret failed");
  return std::string(kPrefix) + base64Encode(out);
}

bool isSealed(std::string_view stored) {
  return stored.substr(0, kPrefix.size()) == kPrefix;
}

std::string unseal(std::string_view purpose, std::string_view stored) {
  if (!isSealed(stored)) return std::string(stored);
  std::optional<std::string> raw = base64Decode(stored.substr(kPrefix.size()));
  // Fewer than 28 bytes cannot hold both a nonce and a tag; exactly 28 bytes is a sealed empty
  // secret.
  if (!raw || raw->size() < kNonceBytes + kTagBytes)
    throw SealError("the stored secret is damaged: set it again");
  std::optional<std::string> key = storedKey();
  if (!key) throw SealError(keyError("is missing: set the secret again"));
  std::string_view in(*raw);
  std::string_view nonce = in.substr(0, kNonceBytes);
  std::string_view body = in.substr(kNonceBytes, in.size() - kNonceBytes - kTagBytes);
  std::string tag(in.substr(in.size() - kTagBytes));
  std::string plain(body.size(), '\0');
  Cipher c(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok =
      c &&
      EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, bytes(*key), bytes(nonce)) == 1 &&
      EVP_DecryptUpdate(c.get(), nullptr, &len, bytes(purpose), static_cast<int>(purpose.size())) ==
          1 &&
      EVP_DecryptUpdate(c.get(), bytes(plain), &len, bytes(body), static_cast<int>(body.size())) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) == 1 &&
      EVP_DecryptFinal_ex(c.get(), bytes(plain) + len, &len) == 1;
  // A wrong key, a different purpose or any altered byte all make the final step fail on the tag,
  // so these cases cannot be told apart here.
  if (!ok)
    throw SealError("the stored secret does not open with " + sealKeyPath() +
                    " (sealed on another server?): set it again");
  return plain;
}

}  // namespace quorix::secret
