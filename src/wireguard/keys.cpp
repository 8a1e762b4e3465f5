/*
 * Runs the wg tool and manages the server's private key file. runWG executes wg with optional
 * standard input and returns its trimmed output, hiding keys in any error. storedServerKey reads
 * and checks the key file, and serverKey creates the file once if it is missing. defaultOps wires
 * the tool-backed functions into an Ops value, and ops() holds the one shared instance.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file.h"
#include "core/process.h"
#include "core/strings.h"
#include "wireguard/wireguard.h"

namespace quorix::wireguard {

// args[0] names the subcommand in the error, and the whole message passes through hideKeys so that
// keys in wg's output are not repeated.
std::string runWG(std::string_view input, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"wg"};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Output r = proc::run(argv, input);
  if (!r.ok())
    throw std::runtime_error(hideKeys("wg " + (args.empty() ? "" : args[0]) + ": " + r.failure() +
                                      ": " + proc::trimmed(r.err)));
  return proc::trimmed(r.out);
}

namespace {

// A WireGuard key: base64 of 32 bytes.
bool validKey(std::string_view key) {
  if (key.size() != 44 || key.back() != '=') return false;
  unsigned char out[48];
  // EVP_DecodeBlock returns -1 for characters outside base64, which fails the check like any wrong
  // length.
  int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(key.data()), 44);
  return n == 33;  // 32 bytes plus the padding's zero byte
}

// The public key is derived by feeding the new private key to "wg pubkey" on standard input.
Keys newKeysWithTool() {
  Keys k;
  k.privateKey = runWG("", {"genkey"});
  k.publicKey = runWG(k.privateKey, {"pubkey"});
  k.presharedKey = runWG("", {"genpsk"});
  return k;
}

}  // namespace

std::optional<std::string> storedServerKey() {
  std::string text;
  try {
    text = readFileOrThrow(kKeyPath);
  } catch (const std::system_error& e) {
    // A missing file means no key yet; any other read error is reported rather than treated as
    // missing.
    if (e.code().value() == ENOENT) return std::nullopt;
    throw std::runtime_error(std::string("reading the server key: ") + e.what());
  }
  std::string key(trim(text));
  // A file with other content makes this throw, and it is never replaced here.
  if (!validKey(key))
    throw std::runtime_error(std::string(kKeyPath) +
                             " does not hold a WireGuard key; it is left as it is (a new key "
                             "would cut off every device)");
  return key;
}

std::string serverKey() {
  if (auto key = storedServerKey()) return *key;
  // First use: the key is written whole to a private file, then linked into
  // place, which fails if another process got there first; that process's
  // key is then the one.
  std::string key = runWG("", {"genkey"});
  // The pid keeps processes from sharing a temporary file, and O_EXCL with O_NOFOLLOW fails if the
  // path already exists or is a symlink.
  std::string tmp = std::string(kKeyPath) + ".new." + std::to_string(::getpid());
  {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "creating " + tmp);
    writeAllOrThrow(fd.get(), key + "\n", tmp);
    // Synced before linking, so the key is on disk before it appears under its final name.
    if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category(), tmp);
  }
  int rc = ::link(tmp.c_str(), kKeyPath);
  // errno is saved first because the unlink may change it.
  int err = errno;
  ::unlink(tmp.c_str());
  // EEXIST means another process linked its key first; that key is read back below.
  if (rc != 0 && err != EEXIST)
    throw std::system_error(err, std::generic_category(), std::string("writing ") + kKeyPath);
  if (auto stored = storedServerKey()) return *stored;
  throw std::runtime_error(std::string(kKeyPath) + " vanished while it was being created");
}

namespace {

std::string serverPublicKeyWithTool() {
  return runWG(serverKey(), {"pubkey"});
}

}  // namespace

void syncWithTools(store::Db& db);
LiveStatus statusWithTool();

Ops defaultOps() {
  return Ops{newKeysWithTool, serverPublicKeyWithTool, syncWithTools, statusWithTool};
}

Ops& ops() {
  // Built once, on the first call; the returned reference lets callers replace any of its
  // functions for all later users.
  static Ops o = defaultOps();
  return o;
}

}  // namespace quorix::wireguard
