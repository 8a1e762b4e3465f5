#include "core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quorix {
namespace {

namespace fs = std::filesystem;

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quorix-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir;
};

TEST_F(ReplaceFile, PutsTheWholeFileInPlaceWithItsModeAndNothingElse) {
  const std::string path = dir + "/wg0.conf";
  replaceFile(path, "old\n", 0644);
  ::umask(077);
  replaceFile(path, "new\n", 0640);
  ::umask(022);
  EXPECT_EQ(readFile(path), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"wg0.conf"});
}

// Someone who can write the directory plants a link where a temporary
// could be put: the file it points at is neither followed nor truncated.
TEST_F(ReplaceFile, LeavesFilesUnderTemporaryLikeNamesAlone) {
  const std::string path = dir + "/out";
  const std::string victim = dir + "/victim";
  replaceFile(victim, "keep\n", 0600);
  for (const std::string& name :
       {path + ".tmp." + std::to_string(::getpid()), path + ".tmp.XXXXXX", path + ".tmp"}) {
    ASSERT_EQ(::link(victim.c_str(), name.c_str()), 0) << name;
  }
  replaceFile(path, "data\n", 0644);
  EXPECT_EQ(readFile(path), "data\n");
  EXPECT_EQ(readFile(victim), "keep\n");
  EXPECT_EQ(entries().size(), 5u);
}

TEST_F(ReplaceFile, AMissingDirectoryThrowsAndLeavesNothing) {
  EXPECT_THROW(replaceFile(dir + "/none/file", "x", 0644), std::system_error);
  EXPECT_TRUE(entries().empty());
}

// Only a missing file reads as nothing: one that is there but unreadable
// must not pass for absent, or its content would be rewritten from scratch.
TEST_F(ReplaceFile, ReadIfPresentTellsMissingFromUnreadable) {
  EXPECT_EQ(readFileIfPresent(dir + "/none"), std::nullopt);
  replaceFile(dir + "/motd", "hello\n", 0644);
  EXPECT_EQ(readFileIfPresent(dir + "/motd"), "hello\n");
  EXPECT_THROW(readFileIfPresent(dir), std::system_error);
}

}  // namespace
}  // namespace quorix
