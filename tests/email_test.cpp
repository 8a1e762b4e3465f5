// The single-address check used for account e-mails.
#include <gtest/gtest.h>

#include "core/email.h"

namespace quorix {
namespace {

TEST(Email, SingleAddressForms) {
  // Accepted: bare addresses, surrounding whitespace, a display name with angle brackets, quoted
  // local parts and display names, the special characters allowed in a local part, a domain
  // literal, comments including nested ones, and UTF-8 text.
  const char* accepted[] = {
      "a@b",
      "john.doe@example.com",
      "  john@example.com\t",
      "John Doe <john@example.com>",
      "<john@example.com>",
      "\"Doe, John\" <john@example.com>",
      "\"\" <john@example.com>",
      "John Q. Public <jqp@example.com>",
      "\"john doe\"@example.com",
      "\"a\\\"b\"@example.com",
      "x!#$%&'*+-/=?^_`{|}~@example.com",
      "a@[192.0.2.1]",
      "john@example.com (work, (nested))",
      "J\xc3\xb6rg <j\xc3\xb6rg@b\xc3\xbc"
      "cher.example>",
  };
  for (const char* s : accepted) EXPECT_TRUE(validEmailAddress(s)) << s;
  // Refused: empty or blank input, missing parts, any list or group of several addresses,
  // misplaced dots, unbalanced brackets, quotes or comments, trailing text, line breaks such as a
  // smuggled Bcc line, an invalid UTF-8 byte and DEL.
  const char* refused[] = {
      "",
      "   ",
      "john",
      "@example.com",
      "john@",
      "john@@example.com",
      "a@b,c@d",
      "a@b, c@d",
      "A <a@b>, B <c@d>",
      "Team: a@b, c@d;",
      "a..b@example.com",
      ".a@example.com",
      "a.@example.com",
      "a@example.com.",
      "a@.example.com",
      "a b@example.com",
      "\"\"@example.com",
      "a\"b@example.com",
      "a@[]",
      "a@[1.2.3.4",
      "John <a@b",
      "<a@b> trailing",
      "a@b>",
      "John Doe",
      "a@b (open comment",
      "a@b\n",
      "a@b\r\nBcc: x@y",
      "\xff@example.com",
      "a@b\x7f",
  };
  for (const char* s : refused) EXPECT_FALSE(validEmailAddress(s)) << s;
}

}  // namespace
}  // namespace quorix
