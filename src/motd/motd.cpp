/*
 * Cleans, reads and stores the message of the day. Input is read only up to kStdinLimit bytes, and
 * storing goes through a replaceable function that replaces kPath whole with mode 0644.
 */
#include "motd/motd.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file.h"
#include "core/utf8.h"

namespace quorix::motd {

std::string cleanMotd(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The CR of a CR LF pair is skipped. A lone CR is still dropped later as a C0 control
    // character.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      i++;
      continue;
    }
    char32_t cp;
    size_t n = utf8::decode(text, i, &cp);
    // A byte that starts no valid sequence becomes one U+FFFD and consumes exactly one byte, so
    // three bad bytes give three replacement characters.
    if (n == 0) {
      cp = utf8::kReplacement;
      n = 1;
    }
    i += n;
    // Line feed and tab are kept; C0 below 32, DEL at 127 and C1 from 128 to 159 are dropped.
    bool control = (cp < 32 && cp != '\n' && cp != '\t') || (cp >= 127 && cp < 160);
    if (!control) utf8::append(out, cp);
  }
  return out;
}

std::string read() {
  return readFileIfPresent(kPath).value_or("");
}

std::string readInput(int fd) {
  std::string text(kStdinLimit, '\0');
  size_t got = 0;
  // Retries after EINTR, stops at end of input, and trims the buffer to the bytes actually read.
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "read standard input");
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

WriteFn& write() {
  static WriteFn fn = [](std::string_view text) { replaceFile(kPath, text, 0644); };
  return fn;
}

}  // namespace quorix::motd
