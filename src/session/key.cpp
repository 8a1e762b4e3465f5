#include "session/key.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file.h"
#include "session/session.h"

namespace quorix::session {

namespace {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source failed");
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Nothing when there is no file yet. A short file is an error rather than a
// reason to write a new key: another process may be relying on it, and
// replacing it would silently log every customer out.
std::optional<std::string> storedKey(const std::string& path) {
  std::string key;
  try {
    key = readFileOrThrow(path);
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOENT) return std::nullopt;
    throw;
  }
  if (key.size() < kKeyBytes) throw Error(Failure::ShortKey);
  return key;
}

// The key is written whole to a private file that is then linked into place,
// so the key's name never shows a partial key, and link() refuses to replace
// a key that another process put there first.
bool tryCreate(const std::string& path, const std::string& key) {
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + hex(randomBytes(8));
  {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), tmp);
    try {
      if (::fchmod(fd.get(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), tmp);
      writeAllOrThrow(fd.get(), key, tmp);
      if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category(), tmp);
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
  }
  int rc = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return true;
  if (err == EEXIST) return false;
  throw std::system_error(err, std::generic_category(), path);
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
  if (tryCreate(path, fresh)) return fresh;
  // Another process won the race: its key is the one every token must use.
  if (std::optional<std::string> key = storedKey(path)) return *key;
  throw std::system_error(EEXIST, std::generic_category(), path);
}

}  // namespace quorix::session
