#include "online/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fakes/release.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using fakes::TarEntry;
namespace fs = std::filesystem;

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = test::make_temp_dir("unpack");
    dest = base / "dest";
    fs::create_directory(dest);
  }
  void TearDown() override { fs::remove_all(base); }

  Unpacked unpack(const std::vector<TarEntry>& entries, const UnpackLimits& limits = {}) {
    const fs::path archive = base / "a.tar.gz";
    std::ofstream(archive, std::ios::binary) << fakes::tar_gz(entries);
    return unpack_tar_gz(archive, dest, limits);
  }
  // Every path under `base` except the archive and the destination's content.
  std::vector<std::string> outside() const {
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(base)) {
      const fs::path rel = fs::relative(e.path(), base);
      if (rel == "a.tar.gz" || rel == "dest" || rel.begin()->string() == "dest") continue;
      found.push_back(rel.string());
    }
    return found;
  }

  fs::path base, dest;
};

TEST_F(UnpackTest, FilesFoldersModesLinksAndLongNames) {
  const std::string long_name = "files/" + std::string(120, 'n') + ".txt";
  Unpacked u = unpack({
      {"install", "#!/bin/sh\n", '0', 04755, ""},
      {"files", "", '5', 0755, ""},
      {"files/data/npc.json", "{}", '0', 0644, ""},
      {long_name, "long", '0', 0600, ""},
      {"files/current", "", '2', 0777, "data/npc.json"},
      {"files/copy.json", "", '1', 0644, "files/data/npc.json"},
  });
  ASSERT_TRUE(u.ok) << u.error;
  EXPECT_EQ(u.files, 3u);
  EXPECT_EQ(test::slurp(dest / "files/data/npc.json"), "{}");
  EXPECT_EQ(test::slurp(dest / long_name), "long");
  EXPECT_EQ(test::slurp(dest / "files/current"), "{}");
  EXPECT_TRUE(fs::is_symlink(dest / "files/current"));
  EXPECT_EQ(test::slurp(dest / "files/copy.json"), "{}");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "install").c_str(), &st), 0);
  // Executable stays executable; set-id bits never come along.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(installer_program(dest), dest / "install");
}

TEST_F(UnpackTest, EntriesThatLeaveTheFolderRefuseTheWholeArchive) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  };
  const std::string escape = (base / "escaped").string();
  const Case cases[] = {
      {"absolute path", {{escape, "x", '0', 0644, ""}}},
      {"dot-dot", {{"../escaped", "x", '0', 0644, ""}}},
      {"dot-dot inside", {{"files/../../escaped", "x", '0', 0644, ""}}},
      {"symlink to an absolute path", {{"out", "", '2', 0777, base.string()}}},
      {"symlink upwards", {{"files/out", "", '2', 0777, "../.."}}},
      {"write through a symlinked folder",
       {{"sub", "", '5', 0755, ""}, {"d", "", '2', 0777, "sub"}, {"d/x", "x", '0', 0644, ""}}},
      {"hard link to an outside file", {{"h", "", '1', 0644, escape}}},
      {"hard link to a file not in the archive", {{"h", "", '1', 0644, "nothere"}}},
      {"character device", {{"tty", "", '3', 0644, ""}}},
      {"block device", {{"sda", "", '4', 0644, ""}}},
      {"pipe", {{"fifo", "", '6', 0644, ""}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest);
    fs::create_directory(dest);
    Unpacked u = unpack(c.entries);
    EXPECT_FALSE(u.ok) << c.what;
    EXPECT_FALSE(u.error.empty()) << c.what;
    EXPECT_EQ(outside(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(UnpackTest, DamagedOrOversizedArchivesAreRefused) {
  std::string good = fakes::tar_gz({{"install", "#!/bin/sh\n", '0', 0755, ""}});
  const fs::path archive = base / "a.tar.gz";
  // Cut short, and a changed byte inside the compressed stream.
  std::ofstream(archive, std::ios::binary) << good.substr(0, good.size() / 2);
  EXPECT_FALSE(unpack_tar_gz(archive, dest).ok);
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x40;
  std::ofstream(archive, std::ios::binary) << flipped;
  EXPECT_FALSE(unpack_tar_gz(archive, dest).ok);
  // Limits on the unpacked size and the number of entries.
  UnpackLimits small;
  small.max_total = 10;
  EXPECT_FALSE(unpack({{"big", std::string(11, 'x'), '0', 0644, ""}}, small).ok);
  small = {};
  small.max_entries = 2;
  EXPECT_FALSE(
      unpack({{"a", "", '5', 0755, ""}, {"b", "", '5', 0755, ""}, {"c", "", '5', 0755, ""}}, small)
          .ok);
}

TEST_F(UnpackTest, InstallerIsTheTopLevelProgramOnly) {
  ASSERT_TRUE(unpack({{"Vantrel-1.5.0/install", "#!/bin/sh\n", '0', 0755, ""}}).ok);
  EXPECT_EQ(installer_program(dest), dest / "Vantrel-1.5.0/install");
  fs::remove_all(dest);
  fs::create_directory(dest);
  ASSERT_TRUE(unpack({{"install", "not a program", '0', 0644, ""}}).ok);
  EXPECT_FALSE(installer_program(dest));
  fs::remove_all(dest);
  fs::create_directory(dest);
  ASSERT_TRUE(unpack({{"a/install", "#!/bin/sh\n", '0', 0755, ""},
                      {"b/install", "#!/bin/sh\n", '0', 0755, ""}})
                  .ok);
  EXPECT_FALSE(installer_program(dest));
}

}  // namespace
}  // namespace vantrel
