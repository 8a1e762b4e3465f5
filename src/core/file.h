#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quorix {

// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// The whole file; throws std::system_error naming the path.
std::string readFileOrThrow(const std::string& path);
// Replaces a file whole: a temporary file beside it, then a rename, so a
// reader never sees half of it. Throws std::system_error.
void replaceFile(const std::string& path, std::string_view data, int mode);

// Writes all of `data`; throws std::system_error naming `what`.
void writeAllOrThrow(int fd, std::string_view data, const std::string& what);

}  // namespace quorix
