/*
 * Reads and creates key files. Creation writes the key to a private temporary and then link() puts
 * it under the final name only while that name is free, which rename would not refuse.
 */
#include "core/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "core/file.h"

namespace quorix {

std::optional<std::string> readKeyFile(const std::string& path) {
  return readFileIfPresent(path);
}

bool createKeyFile(const std::string& path, const std::string& key) {
  // The name only has to differ from another process's: the file is opened
  // with O_EXCL.
  std::string tmp =
      path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(std::random_device{}());
  {
    // O_EXCL with O_NOFOLLOW never opens anything already at the temporary's name; fchmod then
    // sets 0600 whatever the umask is.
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
  // errno is saved before unlink can change it. The temporary goes in every case, since on success
  // the key lives on under `path`.
  int rc = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return true;
  if (err == EEXIST) return false;
  throw std::system_error(err, std::generic_category(), path);
}

}  // namespace quorix
