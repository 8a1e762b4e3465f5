/*
 * Checks that clip replaces control and invalid bytes and cuts text to a byte limit without
 * splitting a character, and that likePrefix escapes LIKE wildcards.
 */
#include <gtest/gtest.h>

#include "core/clip.h"
#include "store/store.h"

namespace quorix {
namespace {

// Each control character or NUL becomes a space, and an invalid byte becomes a three-byte
// sequence. A cut that would split a character drops all of it, so 300 bytes limited to 255 become
// 254.
TEST(Clip, Table) {
  std::string e300;
  for (int i = 0; i < 150; i++) e300 += "\xc3\xa9";  // 150 two-byte letters
  std::string e254 = e300.substr(0, 254);
  struct Case {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {std::string(100, 'a'), 80, std::string(80, 'a')},
      {"short", 80, "short"},
      {"a\nb\tc\rd\x7f"
       "e",
       255, "a b c d e"},
      {std::string("nul\0x", 5), 10, "nul x"},
      {"bad\xff"
       "byte",
       20,
       "bad\xef\xbf\xbd"
       "byte"},
      {e300, 255, e254},  // 127 letters, never half of one
      {"ab\xe2\x82\xac", 4, "ab"},
      {"\xe2\x82\xac", 3, "\xe2\x82\xac"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clip(c.in, c.n), c.want) << c.in;
}

TEST(LikePrefix, WildcardsMatchOnlyThemselves) {
  // %, _ and backslash each get a backslash before them, and a % is appended, so an empty prefix
  // matches everything.
  EXPECT_EQ(store::likePrefix(""), "%");
  EXPECT_EQ(store::likePrefix("device."), "device.%");
  EXPECT_EQ(store::likePrefix("quota_"), "quota\\_%");
  EXPECT_EQ(store::likePrefix("50%\\"), "50\\%\\\\%");
}

}  // namespace
}  // namespace quorix
