// Sealed secrets: what the database holds instead of a replayed password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/secret/seal.h"

namespace quorix::secret {
namespace {

namespace fs = std::filesystem;

// Fixture that points the seal key path at a per-process temporary directory, so each test starts
// with no key file and the earlier path is put back afterwards.
class Seal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorix-seal-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // sealKeyPath() is assignable, so its value is saved here before being overwritten and
    // TearDown restores it for tests that run later.
    saved_ = sealKeyPath();
    sealKeyPath() = (dir_ / "secret.key").string();
  }
  void TearDown() override {
    sealKeyPath() = saved_;
    fs::remove_all(dir_);
  }
  // Returns the SealError message, or "opened" when unseal succeeds, so a test can search the text
  // of a failure without a try block of its own.
  std::string failure(std::string_view purpose, std::string_view stored) {
    try {
      unseal(purpose, stored);
    } catch (const SealError& e) {
      return e.what();
    }
    return "opened";
  }
  fs::path dir_;
  std::string saved_;
};

TEST_F(Seal, RoundTripWithAKeyCreatedOnce) {
  // Non-ASCII text, a control byte, a space and 0xff show that the seal round trip carries
  // arbitrary bytes unchanged.
  std::string secret = "p\u00e4ss word\x01with every byte\xff";
  std::string stored = seal("smtp.password", secret);
  EXPECT_EQ(stored.rfind("sealed:v1:", 0), 0u);
  // "word" is a piece of the secret in clear; it must not show up anywhere in the stored form.
  EXPECT_EQ(stored.find("word"), std::string::npos);
  EXPECT_TRUE(isSealed(stored));
  EXPECT_EQ(unseal("smtp.password", stored), secret);
  EXPECT_NE(seal("smtp.password", secret), stored) << "a fresh nonce each time";
  EXPECT_EQ(unseal("smtp.password", seal("smtp.password", "")), "");
  struct stat st {};
  ASSERT_EQ(::stat(sealKeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key is written once as 32 raw bytes, readable only by its owner.
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(fs::directory_iterator(dir_)->path().filename(), "secret.key")
      << "no temporary file is left";
}

TEST_F(Seal, ClearTextFromAnEarlierReleaseIsAnsweredAsItIs) {
  EXPECT_EQ(unseal("smtp.password", "hunter2"), "hunter2");
  EXPECT_FALSE(isSealed("hunter2"));
  EXPECT_FALSE(fs::exists(sealKeyPath())) << "reading never creates the key";
}

TEST_F(Seal, WhatDoesNotOpenSaysSoWithoutTheSecret) {
  std::string stored = seal("webhook.header", "tok-123");
  std::string otherPurpose = failure("smtp.password", stored);
  EXPECT_NE(otherPurpose.find("does not open"), std::string::npos) << otherPurpose;
  std::string tampered = stored;
  // Changes one character near the end of the encoded text ('A' becomes 'B', anything else becomes
  // 'A'), so the text still decodes but fails to open.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_NE(failure("webhook.header", tampered).find("does not open"), std::string::npos);
  EXPECT_NE(failure("webhook.header", "sealed:v1:abc").find("damaged"), std::string::npos);
  EXPECT_NE(failure("webhook.header", "sealed:v1:").find("damaged"), std::string::npos);

  // A database restored on another server: a different key, or none.
  fs::remove(sealKeyPath());
  std::string missing = failure("webhook.header", stored);
  EXPECT_NE(missing.find(sealKeyPath() + " is missing"), std::string::npos) << missing;
  // With the key file gone, sealing writes a fresh key, and the earlier stored value now meets a
  // different key.
  seal("webhook.header", "x");  // makes a new key
  EXPECT_NE(failure("webhook.header", stored).find("does not open"), std::string::npos);
  for (const std::string& text : {otherPurpose, missing})
    EXPECT_EQ(text.find("tok-123"), std::string::npos) << text;
}

TEST_F(Seal, AShortKeyIsNeverReplaced) {
  // A key file of the wrong length makes seal throw; the check below shows its bytes are left as
  // they were.
  std::ofstream(sealKeyPath()) << "short";
  EXPECT_THROW(seal("smtp.password", "x"), SealError);
  std::ifstream in(sealKeyPath());
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "short");
}

}  // namespace
}  // namespace quorix::secret
