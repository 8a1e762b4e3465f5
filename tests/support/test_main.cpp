#include <gtest/gtest.h>

#include "support/rig.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Each case runs in its own process (one ctest entry each), so the private
  // directories are made once here, before any test touches them.
  bool listing = ::testing::GTEST_FLAG(list_tests);
  if (!listing) quorix::testing::privateDirectories();
  return RUN_ALL_TESTS();
}
