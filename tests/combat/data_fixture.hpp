/*
 * Gives a test its own folder of game data files and points the lookups at it. DataDir creates the
 * folder, writes plain or gzip files into it and deletes it when destroyed. StandardData fills one
 * with the shared tables before each test body and clears the setting afterwards, because
 * set_data_dir is not tied to any object.
 */
#pragma once
// A throw-away data folder for the game data tables, written per test.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "combat/gamedata.hpp"
#include "platform/files.hpp"

namespace vantrel::test {

class DataDir {
 public:
  DataDir() {
    std::error_code ec;
    dir_ = make_temp_dir("vantrel-data-", ec);
  }
  ~DataDir() {
    // With an error_code, a filesystem failure during cleanup does not throw out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void write_gz(const std::string& name, const std::string& text) const { write(name, gzip(text)); }
  static std::string gzip(const std::string& text) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer.
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // A buffer of the worst-case size lets the single Z_FINISH call complete the stream; total_out
    // then gives the real length.
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  }

 private:
  std::filesystem::path dir_;
};

// The tables most meter and view tests use.
inline void write_standard_data(const DataDir& d) {
  d.write_gz("oyun_verisi.json.gz", R"({
    "skills": {"11020000": "Slash", "11020001": "Slash", "11030000": "Thrust",
               "11030002": "Thrust Mastery", "12010000": "Guard", "17010000": "Heal",
               "14010000": "Shot"},
    "skill_base": {"12990007": 12010000},
    "npcs": {"2200001": ["Mob", 1], "2900001": ["Boss A", 2], "2900002": ["Boss B", 2]}
  })");
  d.write_gz("buffs.json.gz", R"({
    "1000001": ["Focus", "ic_a", 0], "1000002": ["", "", 0],
    "110300020": ["", "ic_b", 0]
  })");
  d.write("maps.json", R"({
    "heal_skills": [14050000],
    "dungeons": {"600100": {"name": "Crypt", "difficulty": "normal"},
                 "600110": {"name": "Crypt", "difficulty": "hard"},
                 "600120": {"name": "Vault"}, "600130": {"name": ""}}
  })");
  d.write("servers.json", R"({"1001": "Alpha", "1002": ""})");
}

// Points the tables at a fresh folder with the standard data for the test's lifetime.
class StandardData : public ::testing::Test {
 protected:
  void SetUp() override {
    write_standard_data(dir_);
    set_data_dir(dir_.path());
  }
  // Runs before dir_ is destroyed, so the setting is cleared while the folder still exists.
  void TearDown() override { set_data_dir(std::nullopt); }
  DataDir dir_;
};

}  // namespace vantrel::test
