// One-time codes as authenticator apps make them (RFC 6238's SHA-1 vectors).
#include <gtest/gtest.h>

#include "core/totp/totp.h"

namespace quorix::totp {
namespace {

// RFC 6238's key "12345678901234567890", as apps are given it.
const std::string kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// Fixture that saves the module's clock function before each test and puts it back afterwards, so
// a test can pin the time that verifyStep reads.
class Totp : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = clock(); }
  void TearDown() override { clock() = saved_; }
  // Replaces the clock with one that always returns t; the saved function comes back in TearDown.
  void at(std::time_t t) {
    clock() = [t] { return t; };
  }
  std::function<std::time_t()> saved_;
};

// Each vector is checked both ways: code() for the step time / 30 (59 gives step 1), then
// verifyStep at that same instant, which must return the matched step.
TEST_F(Totp, TheRfcVectors) {
  struct Case {
    std::time_t time;
    const char* code;  // the last six of the RFC's eight digits
  } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
               {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const Case& c : cases) {
    EXPECT_EQ(code(kSecret, static_cast<std::uint64_t>(c.time / 30)), c.code) << c.time;
    at(c.time);
    EXPECT_EQ(verifyStep(kSecret, c.code), c.time / 30) << c.time;
  }
}

// At 1234567890 the current step is 41152263; codes for that step and one step either side are
// accepted, and two away are refused.
TEST_F(Totp, OneStepEitherSideAndNoFurther) {
  const std::time_t now = 1234567890;
  const std::int64_t t = now / 30;
  at(now);
  struct Case {
    std::int64_t step;
    bool accepted;
  } cases[] = {{t, true}, {t - 1, true}, {t + 1, true}, {t - 2, false}, {t + 2, false}};
  for (const Case& c : cases) {
    std::string digits = *code(kSecret, static_cast<std::uint64_t>(c.step));
    std::optional<std::int64_t> matched = verifyStep(kSecret, digits);
    EXPECT_EQ(matched.has_value(), c.accepted) << c.step - t;
    if (c.accepted) {
      // An accepted code reports the step it matched, which can differ from the current one.
      EXPECT_EQ(*matched, c.step);
    }
  }
  std::string current = *code(kSecret, static_cast<std::uint64_t>(t));
  // Spaces and a trailing newline around the digits are trimmed before comparing.
  EXPECT_EQ(verifyStep(kSecret, " " + current + "\n"), t) << "trimmed";
  // A five-digit prefix and a seven-digit code are refused; neither is matched by prefix.
  EXPECT_FALSE(verifyStep(kSecret, current.substr(0, 5)));
  EXPECT_FALSE(verifyStep(kSecret, current + "0"));
}

// Secrets are decoded ignoring letter case and spaces, so a grouped lowercase form yields the same
// bytes and the same codes.
TEST_F(Totp, SecretsAsPeopleTypeThem) {
  at(1234567890);
  std::string typed = "gezd gnbv gy3t qojq gezd gnbv gy3t qojq ";
  EXPECT_EQ(decodeSecret(typed), decodeSecret(kSecret));
  EXPECT_EQ(*decodeSecret(kSecret), "12345678901234567890");
  EXPECT_EQ(verifyStep(typed, "005924"), 1234567890 / 30);
  EXPECT_EQ(decodeSecret("ME"), "a") << "a short key is still a key";
  // Refused: padding, a '1' (outside base32's A–Z and 2–7), a hyphen, empty and blank input, and
  // lengths leaving 1, 3 or 6 characters after whole groups of eight, which no byte count encodes
  // to. Each also makes code() and verifyStep fail.
  for (const char* bad : {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ====", "GEZDGNBVGY3TQOJ1", "GEZD-GNBV",
                          "", "   ", "A", "GEZDGNBVG", "GEZDGNBVGY3", "GEZDGNBVGY3TQO"}) {
    EXPECT_FALSE(decodeSecret(bad)) << bad;
    EXPECT_FALSE(code(bad, 1)) << bad;
    EXPECT_FALSE(verifyStep(bad, "005924")) << bad;
  }
}

TEST_F(Totp, NewSecretsAndTheirProvisioningUri) {
  std::string a = generateSecret(), b = generateSecret();
  // 32 base32 characters carry 32 × 5 = 160 bits, so they decode to 20 bytes.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << a;
  EXPECT_EQ(decodeSecret(a)->size(), 20u);
  EXPECT_EQ(provisioningUri(kSecret, "alice", kIssuer),
            "otpauth://totp/quorix:alice?algorithm=SHA1&digits=6&issuer=quorix&period=30&secret=" +
                kSecret);
  // In the label a space becomes %20 and a slash %2F; the first 40 characters cover the label up
  // to the '?'.
  EXPECT_EQ(provisioningUri(kSecret, "bob smith/ops", kIssuer).substr(0, 40),
            "otpauth://totp/quorix:bob%20smith%2Fops?");
  // The secret is passed through unchecked; in the label '&' stays as is and 'é' becomes its UTF-8
  // bytes, while in the issuer parameter a space becomes '+' and '&' becomes %26.
  EXPECT_EQ(provisioningUri("AB", "a b/c?é", "My Co&"),
            "otpauth://totp/My%20Co&:a%20b%2Fc%3F%C3%A9?algorithm=SHA1&digits=6&issuer=My+Co%26"
            "&period=30&secret=AB");
}

}  // namespace
}  // namespace quorix::totp
