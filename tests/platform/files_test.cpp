/*
 * Checks that replace_file either puts the whole new content in place or fails and leaves things
 * as they were. The new text goes through a temporary file next to the target, so the tests look
 * for that name after both success and failure.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

using vantrel::test::slurp;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vantrel::test::make_temp_dir("files");
    path_ = dir_ / "store.json";
    tmp_ = dir_ / "store.json.tmp";
  }
  void TearDown() override {
    // A folder without write permission could not be emptied, so the owner's rights are added back
    // first.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  fs::path dir_, path_, tmp_;
};

TEST_F(ReplaceFileTest, CreatesAndReplacesLeavingNoTemporary) {
  ASSERT_TRUE(replace_file(path_, "first"));
  EXPECT_EQ(slurp(path_), "first");
  ASSERT_TRUE(replace_file(path_, std::string("se\0cond", 7)));
  EXPECT_EQ(slurp(path_), std::string("se\0cond", 7));
  EXPECT_FALSE(fs::exists(tmp_));
}

TEST_F(ReplaceFileTest, LeftoverTemporaryDoesNotBlock) {
  { std::ofstream(tmp_) << "stale"; }
  // Opening this leftover for writing would be refused, so it has to be cleared away first.
  fs::permissions(tmp_, fs::perms::owner_read);
  ASSERT_TRUE(replace_file(path_, "new"));
  EXPECT_EQ(slurp(path_), "new");
  EXPECT_FALSE(fs::exists(tmp_));
}

TEST_F(ReplaceFileTest, ReadOnlyFileIsLeftUntouched) {
  { std::ofstream(path_) << "keep"; }
  // On POSIX a rename needs write permission on the folder, not on the target, so refusing a
  // read-only file takes a check of its own.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(replace_file(path_, "new"));
  EXPECT_EQ(slurp(path_), "keep");
  EXPECT_FALSE(fs::exists(tmp_));
}

TEST_F(ReplaceFileTest, MissingFolderFails) {
  EXPECT_FALSE(replace_file(dir_ / "absent" / "store.json", "x"));
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

}  // namespace
}  // namespace vantrel
