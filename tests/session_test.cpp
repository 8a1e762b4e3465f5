/*
 * Tests the session package's mint() and verify() against tokens rebuilt independently with
 * OpenSSL: four dot-separated parts, "v1", the base64url account, the decimal expiry and the
 * base64url HMAC-SHA256 of "v1|account|expiry". The fixture points ops() at a clock that reads
 * now_ and at a key file in a fresh temporary directory, then restores defaultOps() on teardown.
 * Mint is called first to create the key, and verify is then checked against it. The tests cover
 * key creation and reuse, key length, the expiry boundary, forged tokens, and concurrent first
 * mints from forked processes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "session/session.h"

namespace quorix::session {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// The fixed clock's seconds. A token minted at kT0 expires at kT0 + 12 × 3600 = kT0 + 43200.
constexpr int64_t kT0 = 1'800'000'000;

// URL-safe base64 without padding, built from OpenSSL's standard encoder so
// the tests do not share the package's own encoder.
std::string b64url(std::string_view bytes) {
  // Room for 4 characters per 3 bytes, rounded up, plus the NUL that EVP_EncodeBlock writes. For
  // example, 5 bytes need 8 + 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string unb64url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padded positions as zero bytes. "YWxpY2U=" gives 6 bytes, and
  // subtracting one '=' leaves the 5 bytes of "alice".
  out.resize(static_cast<size_t>(n) - std::count(text.begin(), text.end(), '='));
  return out;
}

// A token written from the documented format with the given key.
std::string handMade(std::string_view key, std::string_view account, const std::string& exp) {
  // The MAC covers the raw account, while the token carries its base64url form.
  std::string text = "v1|" + std::string(account) + "|" + exp;
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  return "v1." + b64url(account) + "." + exp + "." +
         b64url(std::string_view(reinterpret_cast<char*>(mac), len));
}

std::string handMade(std::string_view key, std::string_view account, int64_t expiry) {
  return handMade(key, account, std::to_string(expiry));
}

std::vector<std::string> parts(const std::string& token) {
  // Starts with one empty part, so "a." splits into {"a", ""} and a trailing or doubled dot yields
  // an empty part.
  std::vector<std::string> out(1);
  for (char c : token) {
    if (c == '.')
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

std::string join(const std::vector<std::string>& p) {
  std::string out;
  for (const std::string& s : p) out += (out.empty() ? "" : ".") + s;
  return out;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeRaw(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorix-session-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    key_ = dir_ + "/session.key";
    // The clock reads now_ at each call, so a test can move time after minting. The key lives in
    // the temporary directory.
    ops() = Ops{[this] { return system_clock::time_point(seconds(now_)); }, key_};
  }
  void TearDown() override {
    ops() = defaultOps();
    fs::remove_all(dir_);
  }

  // The failure of verify(), or "ok:" and the account.
  std::string check(const std::string& token) {
    try {
      return "ok:" + verify(token);
    } catch (const Error& e) {
      return e.what();
    }
  }

  std::string dir_, key_;
  int64_t now_ = kT0;
};

TEST_F(Session, MintCreatesAPrivateKeyAndAFormatAnyoneCanCheck) {
  std::string token = mint("alice");
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string key = readAll(key_);
  ASSERT_EQ(key.size(), kKeyBytes);
  // Minted at kT0, so the expiry is kT0 + 43200 and the whole token matches the hand-made one.
  EXPECT_EQ(token, handMade(key, "alice", kT0 + 12 * 3600));
  EXPECT_EQ(mint("alice"), token) << "the key must be reused, not drawn again";
}

TEST_F(Session, TheWholeKeyFileIsTheKey) {
  // Longer keys are used whole, not cut to the size this package creates.
  std::string key(40, 'k');
  key[39] = 'z';
  writeRaw(key_, key);
  EXPECT_EQ(check(handMade(key, "alice", kT0)), "ok:alice");
  EXPECT_EQ(check(handMade(key.substr(0, 32), "alice", kT0)), "invalid session token");
  // mint() signs with all 40 bytes. Its signature part equals the hand-made one at kT0 + 43200.
  EXPECT_EQ(parts(mint("bob"))[3], parts(handMade(key, "bob", kT0 + 43200))[3]);
}

TEST_F(Session, AccountsWithAnyBytesRoundTrip) {
  using namespace std::string_literals;
  // Includes a NUL byte, bytes above 0x7f and the empty account.
  for (std::string account : {"a"s, "ab"s, "abc"s, "x-y_z.1"s, "\xff\x00\xfe"s, ""s}) {
    EXPECT_EQ(check(mint(account)), "ok:" + account);
  }
}

TEST_F(Session, ExpiryIsInclusiveOfItsOwnSecond) {
  std::string token = mint("alice");
  // At exactly the expiry second the token still verifies, and one second later it does not.
  now_ = kT0 + 12 * 3600;
  EXPECT_EQ(check(token), "ok:alice");
  now_ += 1;
  EXPECT_EQ(check(token), "expired session token");
  try {
    verify(token);
  } catch (const Error& e) {
    EXPECT_EQ(e.failure(), Failure::Expired);
  }
}

TEST_F(Session, ForgedTokensAreInvalid) {
  const std::string alice = mint("alice");
  const std::string bob = mint("bob");
  const std::string key = readAll(key_);
  // Changes one part of alice's token and rejoins the parts, so a single field differs each time.
  auto edit = [&](int part, std::function<void(std::string&)> f) {
    std::vector<std::string> p = parts(alice);
    f(p[part]);
    return join(p);
  };
  auto flipDecoded = [](size_t byte) {
    return [byte](std::string& s) {
      std::string raw = unb64url(s);
      // Flips the low bit of the decoded first or last byte and re-encodes. The content changes
      // while the encoding stays canonical.
      raw[byte == 0 ? 0 : raw.size() - 1] ^= 0x01;
      s = b64url(raw);
    };
  };
  struct Case {
    const char* name;
    std::function<std::string()> token;
  };
  const Case cases[] = {
      {"flipped bit in the version", [&] { return edit(0, [](auto& s) { s[0] ^= 0x01; }); }},
      {"flipped bit in the account", [&] { return edit(1, flipDecoded(1)); }},
      {"flipped bit in the expiry", [&] { return edit(2, [](auto& s) { s.back() ^= 0x01; }); }},
      {"flipped first bit of the signature", [&] { return edit(3, flipDecoded(0)); }},
      {"flipped last bit of the signature", [&] { return edit(3, flipDecoded(1)); }},
      // "alice" is "YWxpY2U"; a lenient decoder reads "YWxpY2V" as "alice" too.
      {"stray low bits in the account's last character",
       [&] { return edit(1, [](auto& s) { s = "YWxpY2V"; }); }},
      {"another account's name, own signature",
       [&] { return edit(1, [&](auto& s) { s = parts(bob)[1]; }); }},
      {"padded account", [&] { return edit(1, [](auto& s) { s += "="; }); }},
      {"padded signature", [&] { return edit(3, [](auto& s) { s += "="; }); }},
      {"standard alphabet", [&] { return edit(3, [](auto& s) { s[0] = '+'; }); }},
      {"short signature", [&] { return edit(3, [](auto& s) { s.pop_back(); }); }},
      {"fifth part", [&] { return alice + ".x"; }},
      {"empty fifth part", [&] { return alice + "."; }},
      {"three parts", [&] { return alice.substr(0, alice.rfind('.')); }},
      {"another version, valid signature", [&] { return edit(0, [](auto& s) { s = "v2"; }); }},
      {"expiry not a number", [&] { return edit(2, [](auto& s) { s += "x"; }); }},
      {"well-signed expiry beyond 64 bits",
       [&] { return handMade(key, "alice", std::string("99999999999999999999")); }},
      {"signed with another key", [&] { return handMade(std::string(32, 'x'), "alice", kT0); }},
      {"empty", [] { return std::string(); }},
  };
  // Every forgery gives the same message, without telling which part failed.
  for (const Case& c : cases) EXPECT_EQ(check(c.token()), "invalid session token") << c.name;
}

TEST_F(Session, ABadOrMissingKeyInvalidatesEveryToken) {
  std::string token = mint("alice");
  std::string key = readAll(key_);

  // A short key file does not verify even the tokens it signs itself.
  writeRaw(key_, key.substr(0, 31));
  EXPECT_EQ(check(handMade(key.substr(0, 31), "alice", kT0)), "invalid session token");
  EXPECT_EQ(check(token), "invalid session token");

  fs::remove(key_);
  EXPECT_EQ(check(token), "invalid session token");
  EXPECT_FALSE(fs::exists(key_)) << "verify must never create the key";
}

TEST_F(Session, AShortKeyFileIsNeverReplaced) {
  // Too short to mint with. mint() refuses with ShortKey, keeps the key's text out of the message
  // and leaves the file as it was. An empty file is refused the same way.
  writeRaw(key_, "secret31");
  try {
    mint("alice");
    FAIL() << "minted with a short key";
  } catch (const Error& e) {
    EXPECT_EQ(e.failure(), Failure::ShortKey);
    EXPECT_EQ(std::string(e.what()).find("secret31"), std::string::npos);
  }
  EXPECT_EQ(readAll(key_), "secret31");
  writeRaw(key_, "");
  EXPECT_THROW(mint("alice"), Error);
  EXPECT_EQ(readAll(key_), "");
}

TEST_F(Session, AMissingDirectoryIsASystemError) {
  ops().keyPath = dir_ + "/missing/session.key";
  // A missing parent directory surfaces as std::system_error, not as the package's Error.
  EXPECT_THROW(mint("alice"), std::system_error);
}

TEST_F(Session, ParallelFirstMintsAgreeOnOneKey) {
  constexpr int kProcs = 16;
  // A start barrier. Each child blocks on read(go[0]) until the parent closes both ends, and the
  // read then returns end-of-file in all children together.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < kProcs; i++) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      ::close(out[0]);
      char c;
      (void)::read(go[0], &c, 1);  // all start together once the parent closes its end
      std::string token;
      try {
        token = mint("acct" + std::to_string(i));
      } catch (...) {
        ::_exit(1);
      }
      // The child exits 0 only if the whole token went through the pipe.
      ssize_t n = ::write(out[1], token.data(), token.size());
      ::_exit(n == static_cast<ssize_t>(token.size()) ? 0 : 1);
    }
    ::close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (int i = 0; i < kProcs; i++) {
    auto [pid, fd] = children[i];
    std::string token;
    char buf[256];
    // Reads until end-of-file, which comes when the child exits and its write end closes.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) token.append(buf, n);
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i;
    EXPECT_EQ(check(token), "ok:acct" + std::to_string(i)) << "child " << i;
  }
  // The racing first mints left one key of kKeyBytes, and every child's token verifies against it.
  EXPECT_EQ(readAll(key_).size(), kKeyBytes);
  size_t leftovers = 0;
  // Counts entries other than the key file, such as temporary files a racing mint did not remove.
  for (const auto& e : fs::directory_iterator(dir_)) leftovers += e.path() != key_;
  EXPECT_EQ(leftovers, 0u) << "temporary key files left behind";
}

}  // namespace
}  // namespace quorix::session
