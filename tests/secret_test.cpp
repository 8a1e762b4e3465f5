// RAND_METHOD is the one way to put chosen bytes behind RAND_bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "core/secret/secret.h"

namespace quorix::secret {
namespace {

using Lines = std::vector<std::string>;

// Each case names the input, how many lines are asked for and the lines wanted: a trailing CR is
// dropped, spaces and tabs are trimmed from both ends, and lines past the end of input come back
// as empty strings.
TEST(ReadLines, Table) {
  // A line of exactly kMaxLineBytes is accepted; one byte more ends the reading, and that line and
  // every one after it come back empty.
  const std::string longest(kMaxLineBytes, 'x');
  struct Case {
    std::string name;
    std::string in;
    size_t n;
    Lines want;
  } cases[] = {
      {"empty input", "", 2, {"", ""}},
      {"none asked", "a\n", 0, {}},
      {"line feeds", "a\nb\n", 2, {"a", "b"}},
      {"carriage returns", "a\r\nb\r\n", 2, {"a", "b"}},
      {"inner carriage return kept", "a\rb\n", 1, {"a\rb"}},
      {"trimmed", " \t pw x \t\r\n", 1, {"pw x"}},
      {"spaces only", "   \n", 1, {""}},
      {"at most n", "a\nb\nc\n", 2, {"a", "b"}},
      {"last line without feed", "a\nb", 2, {"a", "b"}},
      {"last line with carriage return only", "a\r", 1, {"a"}},
      {"blank line keeps its place", "a\n\nc", 3, {"a", "", "c"}},
      {"input ends early", "a\n", 3, {"a", "", ""}},
      {"nul bytes kept", std::string("a\0b\n", 4), 1, {std::string("a\0b", 3)}},
      {"longest line", longest + "\nb\n", 2, {longest, "b"}},
      {"longest line before CRLF", longest + "\r\nb", 2, {longest, "b"}},
      {"longest line at the end", "a\n" + longest, 2, {"a", longest}},
      {"too long ends the reading", "a\n" + longest + "x\nb\n", 3, {"a", "", ""}},
      {"too long at the end", longest + "x", 1, {""}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.in);
    EXPECT_EQ(readLines(in, c.n), c.want) << c.name;
  }
}

// The commands read the process's real standard input, not a stream of
// their own.
TEST(ReadStdinLines, ReadsFileDescriptorZero) {
  // Puts a pipe holding one line in place of file descriptor 0, reads two lines, then puts the
  // original standard input back.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "  s3cret \r\n", 11), 11);
  close(fds[1]);
  // dup keeps a copy of the original descriptor 0 so dup2 can restore it after the read.
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
  Lines got = readStdinLines(2);
  dup2(saved, 0);
  close(saved);
  // The read hit end of file on the pipe; clearing both the C++ and C stream states keeps that
  // from leaking into later reads of standard input.
  std::cin.clear();
  clearerr(stdin);
  // The pipe holds only one line, so the second line asked for comes back empty.
  EXPECT_EQ(got, (Lines{"s3cret", ""}));
}

bool allAlphanumeric(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

TEST(GenerateAlphanumeric, LengthAndAlphabet) {
  // Zero is among the lengths; every output, of any length, must be only ASCII digits and letters.
  for (size_t n : {0, 1, 23, 64, 1000}) {
    std::string s = generateAlphanumeric(n);
    EXPECT_EQ(s.size(), n);
    EXPECT_TRUE(allAlphanumeric(s)) << s;
  }
  EXPECT_NE(generateAlphanumeric(64), generateAlphanumeric(64));
  std::string many = generateAlphanumeric(10000);
  // Ten thousand characters are enough for all 62 digits and letters to appear at least once.
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 62u);
}

TEST(GeneratePassword, LengthsAndAlphabet) {
  std::set<size_t> lengths;
  std::set<std::string> seen;
  // Three hundred draws should reach every length from 23 to 27 and never give the same password
  // twice.
  for (int i = 0; i < 300; i++) {
    std::string pw = generatePassword();
    EXPECT_GE(pw.size(), 23u);
    EXPECT_LE(pw.size(), 27u);
    EXPECT_TRUE(allAlphanumeric(pw)) << pw;
    lengths.insert(pw.size());
    seen.insert(pw);
  }
  EXPECT_EQ(lengths, (std::set<size_t>{23, 24, 25, 26, 27}));
  EXPECT_EQ(seen.size(), 300u);
}

// RAND_bytes serves the queued bytes (then zeros), or fails when told to.
class ChosenRandom : public ::testing::Test {
 protected:
  // Static so that the captureless static serve, stored in the RAND_METHOD, can reach the queue
  // and the failure flag.
  static inline std::deque<unsigned char> bytes;
  static inline bool fail = false;

  // Fills the bytes and pseudorand slots; bytes come from the queue, then zeros once it is empty,
  // and returning 0 reports failure to RAND_bytes.
  static int serve(unsigned char* out, int num) {
    if (fail) return 0;
    for (int i = 0; i < num; i++) {
      out[i] = bytes.empty() ? 0 : bytes.front();
      if (!bytes.empty()) bytes.pop_front();
    }
    return 1;
  }
  static int status() { return 1; }

  void SetUp() override {
    bytes.clear();
    fail = false;
    // The method in force before the test is kept so TearDown can put it back.
    saved_ = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&method_), 1);
  }
  void TearDown() override { RAND_set_rand_method(saved_); }

 private:
  const RAND_METHOD* saved_ = nullptr;
  // Slots in order: seed, bytes, cleanup, add, pseudorand, status; only bytes, pseudorand and
  // status are filled.
  RAND_METHOD method_{nullptr, serve, nullptr, nullptr, serve, status};
};

TEST_F(ChosenRandom, AlphabetByteRule) {
  // 248 and above are thrown away; 247 is the last byte kept (247 % 62 = 61).
  bytes = {255, 248, 0, 10, 36, 61, 62, 247, 123};
  // Traced: 255 and 248 are dropped; 0 gives '0', 10 gives 'A', 36 gives 'a', 61 gives 'z', 62 %
  // 62 = 0 gives '0', 247 % 62 = 61 gives 'z', and 123 % 62 = 61 gives 'z'.
  EXPECT_EQ(generateAlphanumeric(7), "0Aaz0zz");
}

// Length is 23 plus the byte mod 5: 0 gives 23, 4 gives 27, 5 gives 23, 254 gives 27; 255 is
// dropped, so the next byte, 1, gives 24.
TEST_F(ChosenRandom, PasswordLengthFromOneByte) {
  struct Case {
    std::deque<unsigned char> in;
    size_t want;
  } cases[] = {
      {{0}, 23}, {{4}, 27}, {{5}, 23}, {{254}, 27}, {{255, 1}, 24},
  };
  for (const auto& c : cases) {
    bytes = c.in;
    EXPECT_EQ(generatePassword().size(), c.want) << int(c.in.front());
  }
}

// When RAND_bytes fails, each generator throws instead of returning a short string; hashPassword,
// which also depends on it here, throws HashError, while a length of zero needs no bytes and still
// succeeds.
TEST_F(ChosenRandom, FailureIsAnErrorNotAShortSecret) {
  fail = true;
  EXPECT_THROW(generateAlphanumeric(8), GenerationError);
  EXPECT_THROW(generatePassword(), GenerationError);
  EXPECT_THROW(hashPassword("pw"), HashError);
  EXPECT_EQ(generateAlphanumeric(0), "");
}

TEST(Hash, Sha256Hex) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  // The third case shows that an embedded NUL is hashed as data, not taken as the end of the
  // string.
  for (const auto& c : cases) EXPECT_EQ(hash(c.in), c.want);
}

// A $2b$ hash at cost 10: 22 salt characters and 31 hash characters make the 53.
const std::regex kCost10("^\\$2b\\$10\\$[./A-Za-z0-9]{53}$");

TEST(HashPassword, FormatAndCheck) {
  const std::string pw = "Kq3Zt9aLmP0xYw2Bv7Nc4Rd";
  std::string h = hashPassword(pw);
  EXPECT_TRUE(std::regex_match(h, kCost10)) << h;
  EXPECT_TRUE(checkPassword(pw, h));
  // Near misses: empty, one character added, one removed, a leading space, and the first letter in
  // lower case.
  for (const std::string& wrong : {std::string(), pw + "x", pw.substr(0, pw.size() - 1), " " + pw,
                                   std::string("kq3Zt9aLmP0xYw2Bv7Nc4Rd")})
    EXPECT_FALSE(checkPassword(wrong, h)) << wrong;

  std::string again = hashPassword(pw);
  EXPECT_NE(again, h);  // a fresh salt each time
  EXPECT_TRUE(checkPassword(pw, again));
}

// bcrypt stops at a NUL and after 72 bytes; either would let a different
// password in.
TEST(HashPassword, RefusesWhatBcryptWouldCut) {
  // An inner NUL or a 73rd byte makes hashPassword throw, while 72 bytes is still accepted and
  // checks correctly.
  EXPECT_THROW(hashPassword(std::string("abc\0def", 7)), HashError);
  EXPECT_THROW(hashPassword(std::string(73, 'a')), HashError);
  EXPECT_TRUE(checkPassword(std::string(72, 'a'), hashPassword(std::string(72, 'a'))));

  std::string h = hashPassword("abc");
  // checkPassword must not stop at the NUL, or "abc\0def" would match the hash of "abc".
  EXPECT_FALSE(checkPassword(std::string("abc\0def", 7), h));
}

TEST(CheckPassword, AcceptsEveryBcryptMarker) {
  struct Case {
    std::string stored;
    std::string pw;
  } cases[] = {
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", ""},
      {"$2a$05$/OK.fbVrR/bpIqNJ5ianF.nqd1wy.pTMdcvrRWxyiGL2eMz.2a85.", "\xff\xff\xa3"},
      {"$2y$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e", "\xff\xff\xa3"},
      {"$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e", "\xff\xff\xa3"},
  };
  // Each hash must accept its password and refuse the same password with "!" appended.
  for (const auto& c : cases) {
    EXPECT_TRUE(checkPassword(c.pw, c.stored)) << c.stored;
    EXPECT_FALSE(checkPassword(c.pw + "!", c.stored)) << c.stored;
  }
}

TEST(CheckPassword, MalformedStoredHashIsAMismatch) {
  const std::string good = "$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e";
  const std::string pw = "\xff\xff\xa3";
  std::string nul = good;
  nul[40] = '\0';
  std::string badCost = good;
  badCost.replace(4, 2, "99");
  // Empty, bare markers, one character short, one extra, a trailing newline, a space for '$', a
  // NUL at position 40, cost 99, a character outside the alphabet, and a one-digit cost at full
  // length: none may match.
  const std::string cases[] = {
      "",
      "-",
      "*0",
      "$2b$",
      good.substr(0, 59),
      good + "x",
      good + "\n",
      " " + good.substr(1),
      nul,
      badCost,
      "$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3!",
      "$2b$5$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3ee",
      // The old sign-extension bug's marker: libcrypt accepts it, we do not.
      "$2x$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e",
  };
  for (const auto& stored : cases) EXPECT_FALSE(checkPassword(pw, stored)) << stored;
}

// A row holding another scheme's hash must not open the door: DES, for one,
// reads only the first eight characters of a password.
TEST(CheckPassword, OtherSchemesAreAMismatch) {
  const std::string pw = "password";
  // "ab" is classic DES; $1$, $5$ and $6$ are the MD5, SHA-256 and SHA-512 crypt schemes, each
  // producing a valid hash that checkPassword must still refuse.
  for (const char* setting : {"ab", "$1$saltsalt$", "$5$saltsalt$", "$6$saltsalt$"}) {
    crypt_data area{};
    const char* stored = crypt_r(pw.c_str(), setting, &area);
    ASSERT_NE(stored, nullptr);
    // A leading '*' is libcrypt's failure output; it would mean the scheme is unavailable rather
    // than refused.
    ASSERT_NE(stored[0], '*') << setting;
    EXPECT_FALSE(checkPassword(pw, stored)) << stored;
  }
}

TEST(DummyHash, ValidCost10ThatMatchesNoCommonWord) {
  const std::string h(dummyHash());
  EXPECT_TRUE(std::regex_match(h, kCost10)) << h;
  // libcrypt takes it as a setting and gives back its own salt and a full
  // hash: the constant is a real bcrypt hash, not look-alike text.
  crypt_data area{};
  // Given as a setting, the constant's first 29 characters ($2b$10$ and the 22-character salt)
  // carry over into a 60-character result.
  const char* again = crypt_r("x", h.c_str(), &area);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again).substr(0, 29), h.substr(0, 29));
  EXPECT_EQ(std::string(again).size(), 60u);

  for (const char* word : {"", " ", "password", "admin", "123456", "dummy", "quorix", "root"})
    EXPECT_FALSE(checkPassword(word, h)) << word;
}

}  // namespace
}  // namespace quorix::secret
