// Which keys are accepted, how the managed block is cut out of a file, and
// the fingerprint's temporary file.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/file.h"
#include "core/strings.h"
#include "sshkeys/sshkeys.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

namespace sk = sshkeys;

const std::string kBody = "AAAAC3NzaC1lZDI1NTE5AAAAIGVuZXJhdGVkIGtleSBmb3IgdGVzdHMgb25seSE=";
const std::string kBegin(sk::kBeginMarker), kEnd(sk::kEndMarker);

// The message normalize gives, or "ok:" and the stored line.
std::string normalized(const std::string& key) {
  try {
    return "ok:" + sk::normalize(key);
  } catch (const sk::InvalidKey& e) {
    return e.what();
  }
}

TEST(SshKeyNormalize, AcceptsOnlyOnePlainKeyLine) {
  const std::string plain = "not a plain SSH public key (type, key, optional comment; no options)";
  const std::string single = "the key must be a single line";
  struct Case {
    std::string key, want;
  } cases[] = {
      {"ssh-ed25519 " + kBody, "ok:ssh-ed25519 " + kBody},
      {"  ssh-ed25519 " + kBody + " me@host\n", "ok:ssh-ed25519 " + kBody + " me@host"},
      {"ssh-rsa AAAAB3Nz== a comment with blanks", "ok:ssh-rsa AAAAB3Nz== a comment with blanks"},
      {"ecdsa-sha2-nistp521 AAAA x", "ok:ecdsa-sha2-nistp521 AAAA x"},
      {"sk-ssh-ed25519@openssh.com AAAA x", "ok:sk-ssh-ed25519@openssh.com AAAA x"},
      {"ssh-ed25519 AAAA # END quorix ssh-keys", "ok:ssh-ed25519 AAAA # END quorix ssh-keys"},
      {"ssh-ed25519 AAAA " + std::string(100, 'c'), "ok:ssh-ed25519 AAAA " + std::string(100, 'c')},
      {"ssh-ed25519 AAAA caf\xc3\xa9", "ok:ssh-ed25519 AAAA caf\xc3\xa9"},
      {"", single},
      {"  \n ", single},
      {"ssh-ed25519 AAAA a\nssh-ed25519 AAAA b", single},
      {"ssh-ed25519 AAAA a\rb", single},
      {"ssh-ed25519 AAAA " + std::string(101, 'c'), plain},
      {"ssh-ed25519 AAAA a\x01z", plain},
      {"ssh-ed25519 AAAA a\x7fz", plain},
      {"ssh-ed25519 AAAA a\tz", plain},
      {"ssh-ed25519 AAAA caf\xff", plain},
      {"command=\"/bin/sh\" ssh-ed25519 AAAA", plain},
      {"from=\"10.0.0.1\",no-pty ssh-ed25519 AAAA x", plain},
      {"ssh-dss AAAAB3NzaC1kc3M=", plain},
      {"ssh-ed25519  AAAA", plain},
      {"ssh-ed25519 AAAA====", plain},
      {"ssh-ed25519 AA-A", plain},
      {"ssh-ed25519", plain},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.key), c.want) << c.key;
}

TEST(SshKeyName, LettersDigitsDashUnderscoreUpTo50) {
  EXPECT_TRUE(sk::validName("Laptop_2-old"));
  EXPECT_TRUE(sk::validName(std::string(50, 'a')));
  for (const std::string& bad :
       {std::string(), std::string(51, 'a'), std::string("my key"), std::string("caf\xc3\xa9"),
        std::string("a.b"), std::string("a/b")})
    EXPECT_FALSE(sk::validName(bad)) << bad;
}

TEST(SshKeyBlock, StripsTheWholeLineMarkersOnly) {
  const std::string block = kBegin + "\nssh-ed25519 AAAA managed\n" + kEnd + "\n";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {"ssh-rsa AAAA hand\n", "ssh-rsa AAAA hand\n"},
      {block, ""},
      {"ssh-rsa AAAA above\n" + block + "ssh-rsa AAAA below\n",
       "ssh-rsa AAAA above\nssh-rsa AAAA below\n"},
      // The end marker as the file's last bytes, without a newline.
      {"h\n" + kBegin + "\nk\n" + kEnd, "h\n"},
      // Written on Windows: each line ends in CR LF.
      {"h\r\n" + kBegin + "\r\nk\r\n" + kEnd + "\r\nt\r\n", "h\r\nt\r\n"},
      // No end marker: everything from the begin marker on goes.
      {"h\n" + kBegin + "\nstale\n", "h\n"},
      // A comment holding the end marker's words does not end the block.
      {kBegin + "\nssh-ed25519 AAAA " + kEnd + "\nssh-ed25519 BBBB b\n" + kEnd + "\nt\n", "t\n"},
      // Nor does a marker with more on its line, or indented.
      {kBegin + "\nk\n" + kEnd + " x\n " + kEnd + "\n" + kEnd + "\n", ""},
      {"# " + kBegin + "\nk\n", "# " + kBegin + "\nk\n"},
      {kBegin + " \nk\n" + kEnd + "\n", kBegin + " \nk\n" + kEnd + "\n"},
      // A lone CR is part of the line; only one is forgiven.
      {kBegin + "\r\r\nk\n", kBegin + "\r\r\nk\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sk::stripBlock(c.text), c.want) << c.text;
}

// Replaces ssh-keygen for one test.
class FakeKeygen : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = sk::keygen(); }
  void TearDown() override { sk::keygen() = saved_; }
  // Answers `output` with `status`, noting the file it was given and what
  // the file held at that moment.
  void answer(std::string output, int status) {
    sk::keygen() = [this, output, status](const std::string& path) {
      seenPath = path;
      seenText = readFile(path).value_or("<missing>");
      proc::Output out;
      out.started = true;
      out.status = status;
      out.out = output;
      return out;
    };
  }
  std::string seenPath, seenText;

 private:
  sk::KeygenFn saved_;
};

TEST_F(FakeKeygen, TheTemporaryFileIsGoneOnEveryWayOut) {
  const std::string key = "ssh-ed25519 " + kBody + " me";
  struct Case {
    std::string output;
    int status;
    std::string want;
  } cases[] = {
      {"256 SHA256:abc me (ED25519)\n", 0, "SHA256:abc"},
      {"  256\tSHA256:tab\n", 0, "SHA256:tab"},
      {"x is not a public key file.\n", 255,
       "not a valid SSH public key: x is not a public key file."},
      {"", 1, "not a valid SSH public key: exit status 1"},
      {" lonely \n", 0, "unexpected ssh-keygen output: lonely"},
  };
  for (const auto& c : cases) {
    answer(c.output, c.status);
    std::string got;
    try {
      got = sk::fingerprint(key);
    } catch (const sk::InvalidKey& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.output;
    EXPECT_EQ(seenText, key + "\n");
    std::string file = std::filesystem::path(seenPath).filename();
    EXPECT_EQ(file.rfind("quorix-sshkey-", 0), 0u) << seenPath;
    EXPECT_EQ(file.substr(file.size() - 4), ".pub") << seenPath;
    EXPECT_FALSE(std::filesystem::exists(seenPath)) << seenPath;
  }
}

TEST(SshKeyFingerprint, IsWhatSshKeygenPrintsForTheKey) {
  if (proc::findTool("ssh-keygen").empty()) GTEST_SKIP() << "ssh-keygen is not installed";
  std::string dir = std::filesystem::temp_directory_path() / "quorix-fp-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    std::string path = dir + "/" + type;
    ASSERT_EQ(runProgram({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "c", "-f", path}).status,
              0);
    RunResult listed = runProgram({"ssh-keygen", "-lf", path + ".pub"});
    std::string want(split(listed.out, ' ').at(1));
    EXPECT_EQ(sk::fingerprint(sk::normalize(readFileOrThrow(path + ".pub"))), want) << type;
  }
  // The body of one type under another's name.
  std::string ed = readFileOrThrow(dir + "/ed25519.pub");
  std::string mismatched = "ssh-rsa " + std::string(split(ed, ' ').at(1));
  try {
    sk::fingerprint(sk::normalize(mismatched));
    ADD_FAILURE() << "a mismatched key was fingerprinted";
  } catch (const sk::InvalidKey& e) {
    EXPECT_NE(std::string(e.what()).find("is not a public key file."), std::string::npos)
        << e.what();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorix::testing
