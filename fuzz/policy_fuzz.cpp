// libFuzzer target over broker::authorize. Build (clang with libFuzzer):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DFMT_HEADER_ONLY \
//     -Isrc fuzz/policy_fuzz.cpp src/broker/policy.cpp src/session/*.cpp \
//     src/core/file.cpp src/core/strings.cpp src/core/utf8.cpp src/core/json_text.cpp \
//     -lre2 -lcrypto -o policy_fuzz
//   ./policy_fuzz -dict=fuzz/policy.dict -max_total_time=60 CORPUS_DIR fuzz/corpus
//
// Input: one byte choosing the application, one choosing the session, then
// fields separated by 0x1e: the actor, the address, a free session text, and
// the words of the command line.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "broker/policy.h"
#include "session/session.h"

namespace {

using quorix::broker::Approved;
using quorix::broker::Refusal;

// Three session tokens minted once for every run: two valid ones, for alice and bob, and one for
// alice that has already expired.
struct Tokens {
  std::string alice, bob, expired;
};

// The static clock starts at a fixed time, and the expired token is minted first. The clock then
// moves one second past kLifetime before the valid tokens are minted, and it stays there. The key
// file lives in a fresh temporary directory.
const Tokens& tokens() {
  static const Tokens t = [] {
    static char dir[] = "/tmp/quorix-policy-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) ::abort();
    static std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
    quorix::session::ops() = {[] { return now; }, std::string(dir) + "/session.key"};
    Tokens out;
    out.expired = quorix::session::mint("alice");
    now += quorix::session::kLifetime + std::chrono::seconds(1);
    out.alice = quorix::session::mint("alice");
    out.bob = quorix::session::mint("bob");
    return out;
  }();
  return t;
}

// Splits on 0x1e and always returns at least one field. "a\x1eb" gives {"a","b"}, and a trailing
// separator adds an empty field.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '\x1e')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// substr clamps to the length of s, so a string shorter than p simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Aborting makes libFuzzer report the input as a crash and save it.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    ::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes are choices, not fields.
  if (size < 2) return 0;
  const Tokens& t = tokens();
  static const char* const apps[] = {"admin", "portal", "api", "other"};
  std::string_view app = apps[data[0] % 4];
  std::vector<std::string> f =
      fields(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
  while (f.size() < 3) f.emplace_back();
  const std::string session[] = {"", t.alice, t.bob, t.expired, f[2]};
  // data[1] % 5 picks no token, alice, bob, the expired token, or the fuzzer's own text.
  const std::string& token = session[data[1] % 5];
  std::vector<std::string> args(f.begin() + 3, f.end());

  Approved a;
  try {
    a = quorix::broker::authorize(app, args, "", f[1], f[0], token);
  } catch (const Refusal&) {
    return 0;
  }
  require(a.args == args, "approved words differ from the request's");
  for (const std::string& w : args) {
    require(w != "--", "\"--\" approved");
    // A word starting with a flag passes only when a character other than "=" follows it. So
    // "--actor" and "--actor=x" break the invariant, while "--actorx" does not.
    for (std::string_view flag : {"--actor", "--client-ip", "--output"})
      require(!startsWith(w, flag) || (w.size() > flag.size() && w[flag.size()] != '='),
              "a broker flag approved");
  }
  if (app == "admin") {
    require(!(args.size() >= 3 && args[0] == "backup" && args[2] == "restore"),
            "the admin panel got a restore");
    require(startsWith(a.actor, "admin:") && a.actor.size() <= 66, "admin actor");
  }
  if (app == "portal") {
    require(args.size() >= 2 && args[0] == "portal", "portal ran another group");
    std::string account;
    int found = 0;
    // Account words are searched only from index 2 on, and substr(10) drops the ten characters of
    // "--account=".
    for (size_t i = 2; i < args.size(); i++)
      if (startsWith(args[i], "--account=")) found++, account = args[i].substr(10);
    require(found == 1 && a.actor == "account:" + account, "portal actor or account");
    // Only login may pass without a valid session that matches its account.
    if (args[1] != "login")
      require((account == "alice" && token == t.alice) || (account == "bob" && token == t.bob),
              "a portal action passed without a valid session for its account");
  }
  if (app == "api") require(args == std::vector<std::string>{"api", "exec"}, "api ran more");
  // Reaching this line with "other" means authorize approved an unknown application.
  require(app != "other", "an unknown app was approved");
  return 0;
}
