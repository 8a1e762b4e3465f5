#pragma once
#include <functional>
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
// The whole file, or nothing when there is none; throws std::system_error
// naming the path when it exists but cannot be read.
std::optional<std::string> readFileIfPresent(const std::string& path);
// Replaces a file whole: a temporary file beside it, then a rename, so a
// reader never sees half of it. Throws std::system_error.
void replaceFile(const std::string& path, std::string_view data, int mode);

// Writes `data` into a new temporary file named from `pattern` (a path ending
// in "XXXXXX", beside the file it will replace), gives it `mode`, closes it
// and hands its path to `install`, which moves it into place. The temporary
// file is removed on every way out. Throws std::system_error.
void writeTemporary(const std::string& pattern, std::string_view data, int mode,
                    const std::function<void(const std::string& temporary)>& install);

// Removes the file at `path` when it goes out of scope, whatever happened;
// once the file has been renamed away the removal finds nothing.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit();
};

// Writes all of `data`; throws std::system_error naming `what`.
void writeAllOrThrow(int fd, std::string_view data, const std::string& what);

}  // namespace quorix
