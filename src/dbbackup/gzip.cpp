/*
 * Streams gzip data between a caller and a file descriptor through zlib, using 256 KiB chunk
 * buffers. GzipWriter hands each write to deflate, and pump drains the output buffer to the
 * descriptor until deflate leaves room in it. finish must be called once, after the last write, to
 * emit the trailer. GzipReader refills its input buffer from the descriptor as inflate consumes
 * it, continues across concatenated members, and treats a truncated file as an error rather than
 * as the end of data. Each destructor releases its z_stream only when open_ shows that init
 * succeeded.
 */
#include "dbbackup/gzip.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorix::dbbackup {

namespace {

constexpr size_t kChunk = 256 * 1024;

// Uses the stream's own message when zlib set one, which is more specific than the generic text
// for the return code.
std::runtime_error zlibError(const z_stream& z, int rc) {
  return std::runtime_error(z.msg ? z.msg : zError(rc));
}

}  // namespace

GzipWriter::GzipWriter(int fd) : fd_(fd), out_(kChunk, '\0') {
  // 15 + 16: a gzip header and trailer around the deflate stream.
  int rc = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) throw zlibError(z_, rc);
  open_ = true;
}

GzipWriter::~GzipWriter() {
  if (open_) deflateEnd(&z_);
}

// Calls deflate until a call leaves part of the buffer unused, which shows nothing more is pending
// for this flush mode. Each chunk is written out in full, retrying short writes and EINTR.
void GzipWriter::pump(int flush) {
  do {
    z_.next_out = reinterpret_cast<Bytef*>(out_.data());
    z_.avail_out = static_cast<uInt>(out_.size());
    int rc = deflate(&z_, flush);
    // Only Z_STREAM_ERROR is fatal. A call that makes no progress still leaves output space free,
    // so the loop ends.
    if (rc == Z_STREAM_ERROR) throw zlibError(z_, rc);
    size_t have = out_.size() - z_.avail_out;
    for (size_t done = 0; done < have;) {
      ssize_t n = ::write(fd_, out_.data() + done, have - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
  } while (z_.avail_out == 0);
}

// Input is fed in slices of at most 2^30 bytes, so a 3 GiB view goes in as three 1 GiB slices.
// pump consumes each slice before the next one is set.
void GzipWriter::write(std::string_view data) {
  while (!data.empty()) {
    // avail_in is 32 bits wide.
    size_t n = std::min<size_t>(data.size(), 1u << 30);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(n);
    pump(Z_NO_FLUSH);
    data.remove_prefix(n);
  }
}

void GzipWriter::finish() {
  // With no input left, Z_FINISH flushes what deflate has buffered and appends the trailer.
  z_.next_in = nullptr;
  z_.avail_in = 0;
  pump(Z_FINISH);
}

GzipReader::GzipReader(int fd) : fd_(fd), in_(kChunk, '\0') {
  int rc = inflateInit2(&z_, 15 + 16);
  if (rc != Z_OK) throw zlibError(z_, rc);
  open_ = true;
}

GzipReader::~GzipReader() {
  if (open_) inflateEnd(&z_);
}

// Retries reads interrupted by a signal. A read of 0 leaves avail_in at 0.
bool GzipReader::fill() {
  ssize_t n;
  do {
    n = ::read(fd_, in_.data(), in_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw std::runtime_error(std::string("read: ") + std::strerror(errno));
  z_.next_in = reinterpret_cast<Bytef*>(in_.data());
  z_.avail_in = static_cast<uInt>(n);
  return n > 0;
}

// Loops until at least one byte has been produced or the last member has ended, so a return of 0
// only ever means end of data.
size_t GzipReader::read(char* buffer, size_t size) {
  z_.next_out = reinterpret_cast<Bytef*>(buffer);
  z_.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
  const uInt wanted = z_.avail_out;
  while (z_.avail_out == wanted && !ended_) {
    if (z_.avail_in == 0 && !fill()) throw std::runtime_error("unexpected end of file");
    int rc = inflate(&z_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // Another member may follow, as after `cat a.gz b.gz`.
      if (z_.avail_in == 0 && !fill()) {
        ended_ = true;
      } else {
        // The reset keeps next_in and avail_in, so the next member is inflated from the bytes that
        // follow this member's trailer.
        inflateReset(&z_);
      }
    } else if (rc != Z_OK) {
      if (rc == Z_BUF_ERROR) throw std::runtime_error("unexpected end of file");
      throw zlibError(z_, rc);
    }
  }
  // The number of bytes produced, at most 2^30 per call.
  return wanted - z_.avail_out;
}

}  // namespace quorix::dbbackup
