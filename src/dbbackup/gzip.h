#pragma once
// gzip streams over a file descriptor, for the dumps (zlib's own format
// check: the CRC-32 and length in each member's trailer).
#include <zlib.h>

#include <string>
#include <string_view>

namespace quorix::dbbackup {

// Compresses what it is given into `fd`. Throws std::runtime_error.
class GzipWriter {
 public:
  explicit GzipWriter(int fd);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  void write(std::string_view data);
  // Writes the trailer; nothing may be written after.
  void finish();

 private:
  void pump(int flush);
  int fd_;
  z_stream z_{};
  std::string out_;
  bool open_ = false;
};

// Decompresses `fd` from where it stands. Throws std::runtime_error with
// zlib's reason, or "unexpected end of file" for a cut file.
class GzipReader {
 public:
  explicit GzipReader(int fd);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;
  // Up to `size` bytes; 0 at the end of the last member.
  size_t read(char* buffer, size_t size);

 private:
  // More compressed input; false at the end of the file.
  bool fill();
  int fd_;
  z_stream z_{};
  std::string in_;
  bool open_ = false, ended_ = false;
};

}  // namespace quorix::dbbackup
