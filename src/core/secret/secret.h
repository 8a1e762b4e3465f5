#pragma once
// Secrets as every command handles them: read from standard input, generated
// from the system's secure random source, stored as digests or bcrypt hashes.
#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::secret {

// The secure random source failed; the command layer reports it as
// "secret_generation_failed". The text is always the same.
class GenerationError : public std::runtime_error {
 public:
  GenerationError() : std::runtime_error("the secure random source failed") {}
};

// A password could not be turned into a bcrypt hash; the command layer
// reports it as "hash_failed". The text is one of a few fixed sentences.
class HashError : public std::runtime_error {
 public:
  explicit HashError(const char* text) : std::runtime_error(text) {}
};

// Lines longer than this end the reading: nothing a command takes on
// standard input is anywhere near it.
inline constexpr std::size_t kMaxLineBytes = 65536;

// Exactly n entries: the first n lines of `in` (a line ends at a line feed or
// at the end of input; one carriage return before the line feed is dropped),
// each trimmed of white space at both ends. When the input ends first, or a
// line is longer than kMaxLineBytes, that entry and all later ones are empty.
std::vector<std::string> readLines(std::istream& in, std::size_t n);

// readLines on the process's standard input.
std::vector<std::string> readStdinLines(std::size_t n);

// n characters from "0-9A-Za-z", every character equally likely. Throws
// GenerationError.
std::string generateAlphanumeric(std::size_t n);

// A login password: 23 to 27 alphanumeric characters, every length equally
// likely. Throws GenerationError.
std::string generatePassword();

// The SHA-256 digest of the text's bytes in 64 lower-case hex characters;
// what API tokens are stored and looked up as.
std::string hash(std::string_view text);

// A bcrypt hash at cost 10 ("$2b$10$", 60 characters) with a fresh random
// salt. Throws HashError for a password bcrypt would not hash whole (a NUL
// byte, more than 72 bytes) and when the random source or libcrypt fails.
std::string hashPassword(std::string_view password);

// A login password made for an account: the clear text is shown once, the
// hash is stored.
struct NewPassword {
  std::string clear;
  std::string hash;
};
// A generated password and its hash, failures already reported as AppErrors
// ("secret_generation_failed", "hash_failed").
NewPassword newPassword();

// Whether `password` is the one behind the bcrypt hash `stored` ($2a$, $2b$
// or $2y$). Anything else stored, and a password bcrypt would cut short, is
// simply a mismatch.
bool checkPassword(std::string_view password, std::string_view stored);

// A cost-10 bcrypt hash that matches no password anyone can type: checked
// instead of a stored hash when the name is unknown, so an unknown name costs
// the same bcrypt work as a wrong password.
std::string_view dummyHash();

}  // namespace quorix::secret
