#include "session/key.h"

#include <openssl/rand.h>

#include <cerrno>
#include <system_error>

#include "core/file.h"
#include "core/key_file.h"
#include "session/session.h"

namespace quorix::session {

namespace {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source failed");
  return out;
}

// Nothing when there is no file yet. A short file is an error rather than a
// reason to write a new key: another process may be relying on it, and
// replacing it would silently log every customer out.
std::optional<std::string> storedKey(const std::string& path) {
  std::optional<std::string> key = readKeyFile(path);
  if (key && key->size() < kKeyBytes) throw Error(Failure::ShortKey);
  return key;
}

}  // namespace

std::optional<std::string> readKey(const std::string& path) {
  std::optional<std::string> key = readFile(path);
  if (!key || key->size() < kKeyBytes) return std::nullopt;
  return key;
}

std::string loadOrCreateKey(const std::string& path) {
  if (std::optional<std::string> key = storedKey(path)) return *key;
  std::string fresh = randomBytes(kKeyBytes);
  if (createKeyFile(path, fresh)) return fresh;
  // Another process won the race: its key is the one every token must use.
  if (std::optional<std::string> key = storedKey(path)) return *key;
  throw std::system_error(EEXIST, std::generic_category(), path);
}

}  // namespace quorix::session
