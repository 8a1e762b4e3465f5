/*
 * Checks SSH key names and key lines against RE2 patterns, each compiled once on first use. It
 * fingerprints a key by writing it to a private temporary file and taking the second word of what
 * the replaceable keygen function prints.
 */
#include <fcntl.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/file.h"
#include "core/strings.h"
#include "sshkeys/sshkeys.h"

namespace quorix::sshkeys {

namespace {

// Options in front of the key (command="…", from="…") would let a panel user
// widen or bend root's access, so only the bare form is accepted.
const RE2& keyPattern() {
  // One space separates the type, the base64 body (up to three '=' of padding) and the optional
  // comment, which is at most 100 characters with no ASCII control characters or DEL.
  static const RE2 pattern(
      R"((ssh-ed25519|ssh-rsa|ecdsa-sha2-nistp(?:256|384|521)|sk-ssh-ed25519@openssh\.com|)"
      R"(sk-ecdsa-sha2-nistp256@openssh\.com) [A-Za-z0-9+/]+={0,3}(?: [^\x00-\x1f\x7f]{0,100})?)");
  return pattern;
}

const RE2& namePattern() {
  static const RE2 pattern("[A-Za-z0-9_-]{1,50}");
  return pattern;
}

}  // namespace

bool validName(std::string_view name) {
  return RE2::FullMatch(name, namePattern());
}

std::string normalize(std::string_view key) {
  std::string_view line = trim(key);
  // After trimming, any CR or LF left inside means a second line, which is refused.
  if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos)
    throw InvalidKey("the key must be a single line");
  if (!RE2::FullMatch(line, keyPattern()))
    throw InvalidKey("not a plain SSH public key (type, key, optional comment; no options)");
  return std::string(line);
}

KeygenFn& keygen() {
  static KeygenFn fn = [](const std::string& path) {
    return proc::run({"ssh-keygen", "-lf", path}, {}, proc::Streams::Combined);
  };
  return fn;
}

std::string fingerprint(const std::string& key) {
  std::string name = (std::filesystem::temp_directory_path() / "quorix-sshkey-XXXXXX.pub").string();
  // mkostemps fills in the six X's and keeps the four-character ".pub" suffix; the descriptor
  // closes on exec.
  UniqueFd fd(::mkostemps(name.data(), 4, O_CLOEXEC));
  if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "create " + name);
  RemoveOnExit remove{name};
  writeAllOrThrow(fd.get(), key + "\n", name);
  // The descriptor is released first so UniqueFd does not close it a second time, and it is closed
  // before ssh-keygen reads the file.
  if (::close(fd.release()) != 0)
    throw std::system_error(errno, std::generic_category(), "close " + name);

  proc::Output out = keygen()(name);
  std::string said = proc::trimmed(out.out + out.err);
  if (!out.ok())
    throw InvalidKey("not a valid SSH public key: " + (said.empty() ? out.failure() : said));
  // "256 SHA256:… comment (ED25519)": the second word.
  std::string_view rest = said;
  // For "256 SHA256:x c (ED25519)" the first pass skips "256" and the second returns "SHA256:x";
  // output with fewer than two words ends at the throw.
  for (int word = 0; word < 2; word++) {
    rest = trim(rest);
    size_t end = 0;
    while (end < rest.size() && !isSpace(rest[end])) end++;
    if (end == 0) break;
    if (word == 1) return std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  throw InvalidKey("unexpected ssh-keygen output: " + said);
}

}  // namespace quorix::sshkeys
