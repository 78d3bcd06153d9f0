/*
 * Exercises the protector that turns secrets into storable text with a key file kept in the user's
 * configuration folder. The key comes into being at the first protect, not at construction, and
 * protectors on the same folder share it, so many tests pair two objects on one folder or on two.
 * A value that cannot be opened and a key that cannot be used both give an empty optional. The
 * remaining tests cover the choice of configuration folder and the simple fake that other code can
 * use in place of the real protector.
 */
#include "platform/fake/credentials.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/credentials.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

using vantrel::test::slurp;

// The key folder lies two levels below the temporary one and is not created here, so tests can see
// whether the protector makes it and with which permissions.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = vantrel::test::make_temp_dir("cred");
    key_dir_ = root_ / "config" / "vantrel";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path key_dir_;
};

TEST_F(CredentialsTest, RoundTripsThroughAFreshProtectorReadingTheKeyFile) {
  const std::string values[] = {"",
                                "hunter2",
                                "123456:AAE-tg_token",
                                "çğüşıö 🙂",
                                std::string("a\0b", 3),
                                std::string(5000, 'x')};
  LinuxCredentialProtector writer(key_dir_);
  // Built before any key exists, and it still opens the values below, so the key must be read at
  // use and not in the constructor.
  LinuxCredentialProtector reader(key_dir_);
  for (const std::string& plain : values) {
    std::optional<std::string> stored = writer.protect(plain);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(writer.is_protected(*stored));
    EXPECT_EQ(stored->rfind("enc:v1:", 0), 0u);
    // Short values are left out because the search would prove nothing: the empty one is found in
    // any text.
    if (plain.size() > 3) {
      EXPECT_EQ(stored->find(plain), std::string::npos);
    }
    EXPECT_EQ(reader.unprotect(*stored), plain);
  }
  // A random nonce per value: the same secret never gives the same text twice.
  EXPECT_NE(writer.protect("same"), writer.protect("same"));
}

TEST_F(CredentialsTest, KeyFolderAndFileAreTheUsersOnlyWhateverTheUmask) {
  // With an umask of 0 no permission bits are removed, so the tight modes below have to come from
  // the code itself.
  mode_t old = ::umask(0);
  LinuxCredentialProtector p(key_dir_);
  // Kept in a variable so that the old umask is back before a failed assertion can leave the test.
  bool ok = p.protect("x").has_value();
  ::umask(old);
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(::stat(key_dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((root_ / "config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fs::path key = key_dir_ / "anahtar";
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Only the key is left in the folder, no half-written leftovers.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_dir_), fs::directory_iterator()), 1);
}

TEST_F(CredentialsTest, ExistingOpenKeyFolderIsTightenedAtFirstUse) {
  for (bool protect : {true, false}) {
    SCOPED_TRACE(protect ? "protect" : "unprotect");
    fs::remove_all(key_dir_);
    fs::create_directories(key_dir_);
    ASSERT_EQ(::chmod(key_dir_.c_str(), 0755), 0);
    LinuxCredentialProtector p(key_dir_);
    if (protect) {
      ASSERT_TRUE(p.protect("x"));
    } else {
      // The body is well-formed base64, but the folder was just emptied and there is no key.
      // Unprotect fails and still has to tighten the folder.
      EXPECT_FALSE(p.unprotect("enc:v1:" + std::string(40, 'A')));
    }
    struct stat st {};
    ASSERT_EQ(::stat(key_dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST_F(CredentialsTest, AlteredForeignAndMalformedValuesDoNotOpen) {
  LinuxCredentialProtector p(key_dir_);
  LinuxCredentialProtector other(root_ / "other");
  std::string good = *p.protect("webhook-secret");
  std::string foreign = *other.protect("webhook-secret");
  // The prefix "enc:v1:" is seven characters long, so the body starts at index 7.
  std::string body = good.substr(7);

  // Swaps one character for another valid base64 letter, so the text still decodes and only its
  // content is wrong.
  auto flip = [&](size_t pos) {
    std::string s = good;
    s[pos] = s[pos] == 'A' ? 'B' : 'A';
    return s;
  };
  // Several cases keep the rest of the value intact so that one fault is tested at a time: the
  // body of stars has the original length, and the blank takes the place of one character instead
  // of adding one.
  struct Case {
    const char* what;
    std::string stored;
  } cases[] = {
      {"nonce changed", flip(7)},
      {"ciphertext changed", flip(7 + 20)},
      {"tag changed", flip(good.size() - 4)},
      {"truncated", good.substr(0, good.size() - 4)},
      {"shorter than nonce and tag", "enc:v1:AAAA"},
      {"empty body", "enc:v1:"},
      {"not base64", "enc:v1:" + std::string(body.size(), '*')},
      {"blanks inside", "enc:v1: " + body.substr(1)},
      {"another key", foreign},
      {"other version", "enc:v2:" + body},
      {"plain text", "webhook-secret"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.unprotect(c.stored), std::nullopt) << c.what;
  }
  // The untouched value still opens after all those failures, so none of them damaged the key.
  EXPECT_EQ(p.unprotect(good), "webhook-secret");
}

TEST_F(CredentialsTest, UnprotectWithoutKeyCreatesNothing) {
  LinuxCredentialProtector other(root_ / "other");
  std::string stored = *other.protect("x");
  LinuxCredentialProtector p(key_dir_);
  EXPECT_EQ(p.unprotect(stored), std::nullopt);
  // Only protect may create a key. A new one could not open an old value anyway.
  EXPECT_FALSE(fs::exists(root_ / "config"));
}

TEST_F(CredentialsTest, UnusableKeyGivesNothingAndLeavesFilesAlone) {
  // A damaged key file is not replaced.
  fs::create_directories(key_dir_);
  { std::ofstream(key_dir_ / "anahtar", std::ios::binary) << std::string(31, 'k'); }
  // The file is one byte short of the 32 a key has. Writing a fresh key over it would end any hope
  // of opening values stored under the old one.
  LinuxCredentialProtector damaged(key_dir_);
  EXPECT_EQ(damaged.protect("x"), std::nullopt);
  EXPECT_EQ(slurp(key_dir_ / "anahtar"), std::string(31, 'k'));

  // The folder cannot be made (a file is in the way), or is not known at all.
  { std::ofstream(root_ / "blocker") << "x"; }
  LinuxCredentialProtector blocked(root_ / "blocker" / "vantrel");
  EXPECT_EQ(blocked.protect("x"), std::nullopt);
  // Braces are needed here: with round brackets the line would declare a function.
  LinuxCredentialProtector nowhere{fs::path()};
  EXPECT_EQ(nowhere.protect("x"), std::nullopt);
}

TEST_F(CredentialsTest, RacingFirstUsesAgreeOnOneKey) {
  constexpr int N = 8;
  std::vector<std::unique_ptr<LinuxCredentialProtector>> ps;
  for (int i = 0; i < N; ++i) ps.push_back(std::make_unique<LinuxCredentialProtector>(key_dir_));
  std::vector<std::optional<std::string>> out(N);
  // The latch holds the threads until all eight have arrived, so that their first uses fall
  // together as closely as possible.
  std::latch go(N);
  {
    // The threads join at the end of this scope, so the results are complete before they are read.
    // Each thread writes its own slot and needs no lock.
    std::vector<std::jthread> threads;
    for (int i = 0; i < N; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        out[i] = ps[i]->protect(std::string("v").append(std::to_string(i)));
      });
    }
  }
  for (int i = 0; i < N; ++i) {
    ASSERT_TRUE(out[i]) << i;
    // Each of the eight values is opened by each of the eight protectors. Had two threads kept
    // different keys, some of these 64 pairs would fail.
    for (int j = 0; j < N; ++j)
      EXPECT_EQ(ps[j]->unprotect(*out[i]), std::string("v").append(std::to_string(i)));
  }
  // The threads that lost the race left no temporary files behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_dir_), fs::directory_iterator()), 1);
}

// An absolute XDG folder wins, a relative, empty or unset one falls back to .config under the home
// folder, and without a home the result is an empty path.
TEST(UserConfigDir, FollowsXdgThenHome) {
  struct Case {
    std::optional<std::string_view> xdg, home;
    fs::path want;
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/vantrel"},
      {"relative/cfg", "/home/u", "/home/u/.config/vantrel"},  // relative: ignored
      {"", "/home/u", "/home/u/.config/vantrel"},
      {std::nullopt, "/home/u", "/home/u/.config/vantrel"},
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user_config_dir(c.xdg, c.home), c.want)
        << c.xdg.value_or("-") << " " << c.home.value_or("-");
  }
}

TEST(FakeCredentialProtector, IsReversibleButNotPlain) {
  FakeCredentialProtector p;
  std::string stored = *p.protect("pa55 çğ");
  EXPECT_TRUE(p.is_protected(stored));
  EXPECT_EQ(stored.find("pa55"), std::string::npos);
  EXPECT_EQ(p.unprotect(stored), "pa55 çğ");
  EXPECT_EQ(p.unprotect("fake:zz"), std::nullopt);
  EXPECT_EQ(p.unprotect("pa55"), std::nullopt);
  // Lets a test play a machine where nothing can be protected, with the same empty result as the
  // real class.
  p.available = false;
  EXPECT_EQ(p.protect("x"), std::nullopt);
}

}  // namespace
}  // namespace vantrel
