#pragma once
// The message of the day SSH users see at login.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::motd {

inline constexpr const char* kPath = "/etc/motd";
// The longest message taken, in bytes once cleaned, before a final line
// feed is added.
inline constexpr size_t kMaxBytes = 4096;
// How much of standard input is read: enough to tell a message over the
// limit, even one whose line endings cleaning will shorten.
inline constexpr size_t kStdinLimit = 16385;

// The text as stored: CR LF becomes LF; control characters other than line
// feed and tab (C0, DEL, C1) are dropped; bytes that are not UTF-8 become
// U+FFFD.
std::string cleanMotd(std::string_view text);

// The stored message; "" when there is none. Throws std::system_error.
std::string read();

// What `fd` gives up to its end or kStdinLimit bytes, whichever comes
// first; the rest is left unread. Throws std::system_error.
std::string readInput(int fd);

// Replaces the message whole. Replaceable so tests can make it fail; throws
// std::system_error.
using WriteFn = std::function<void(std::string_view text)>;
WriteFn& write();

}  // namespace quorix::motd
