/*
 * Checks a store of best DPS values, one per character and boss, through what submit returns, what
 * best reads back and the exact text on disk. The fixture gives each test a fresh temporary
 * directory, a fake clock starting at NOW and the UTC zone, so expected dates do not depend on the
 * machine. Tests of damaged files write their text first and construct Records afterwards, since
 * the results show what was loaded at that point. Several tests construct another Records on the
 * same path to prove that a submit has already reached the file.
 */
#include "trackers/records.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/clock.hpp"
#include "shell/json.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// 2026-03-05 21:07:30 UTC.
constexpr double NOW = 1772744850.0;

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    if (tz) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library take up the new zone. In another zone the "21:07" and "22:07"
    // expected below would not match.
    tzset();
    dir_ = test::make_temp_dir("records");
    path_ = dir_ / "rekorlar.json";
    clock_ = std::make_shared<FakeClock>(NOW);
  }
  void TearDown() override {
    // An unset TZ is not the same as an empty one, so a variable that was absent is removed again.
    if (old_tz_)
      setenv("TZ", old_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    fs::remove_all(dir_);
  }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // caller constructs its Records. Binary mode keeps the bytes as given.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::optional<std::string> old_tz_;
  fs::path dir_, path_;
  std::shared_ptr<FakeClock> clock_;
};

TEST_F(RecordsTest, SubmitAnswersNothingFirstOrTheBeatenRecord) {
  Records r(path_, clock_);
  struct Step {
    double dps;
    enum { NONE, FIRST, BEATEN } result;
    double previous;  // BEATEN: the DPS it replaced
    double stored;    // the standing record afterwards
  };
  // The steps run on one store, so each row depends on those above it. 1000.06 beats 1000.0 and is
  // kept rounded to one decimal as 1000.1. 1000.12 then beats that 1000.1 but rounds to 1000.1
  // again, so a record can be replaced without its stored DPS changing.
  const std::vector<Step> steps = {
      {1000.0, Step::FIRST, 0, 1000.0},
      {1000.0, Step::NONE, 0, 1000.0},  // equal is no record
      {999.99, Step::NONE, 0, 1000.0},  //
      {1000.06, Step::BEATEN, 1000.0, 1000.1},
      {1000.1, Step::NONE, 0, 1000.1},  // the stored rounded value is what is beaten
      {1000.12, Step::BEATEN, 1000.1, 1000.1},
      {1500.44, Step::BEATEN, 1000.1, 1500.4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.dps);
    std::optional<NewRecord> got =
        r.submit("Ayşe", 2900001, "Kral Hydra", s.dps, 123456, 61.25, true);
    switch (s.result) {
      case Step::NONE:
        EXPECT_FALSE(got);
        break;
      case Step::FIRST:
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->previous);
        break;
      case Step::BEATEN:
        ASSERT_TRUE(got);
        ASSERT_TRUE(got->previous);
        EXPECT_EQ(got->previous->dps, s.previous);
        break;
    }
    ASSERT_TRUE(r.best("Ayşe", 2900001));
    EXPECT_EQ(r.best("Ayşe", 2900001)->dps, s.stored);
  }
}

TEST_F(RecordsTest, TheFileHoldsOneEntryPerCharacterAndBossInItsExactForm) {
  {
    Records r(path_, clock_);
    r.submit("Ayşe", 2900001, "Kral Hydra", 12345.67, 740740, 60.04, true);
    r.submit("Mert", 2900001, "Kral Hydra", 9000, 540000, 60, false);
    // The hour shows whose date moves: the improved entry gets 22:07, the untouched one keeps
    // 21:07.
    clock_->advance(3600);
    r.submit("Ayşe", 2900001, "Kral Hydra", 13000, 780000, 59.96, true);
  }
  // The durations 60.04 and 59.96 both round to 60.0, and whole DPS values still get their ".0".
  // The text uses one-space indentation, leaves non-ASCII letters unescaped and has no newline at
  // the end.
  EXPECT_EQ(test::slurp(path_),
            "{\n"
            " \"Ayşe|2900001\": {\n"
            "  \"char\": \"Ayşe\",\n"
            "  \"npc\": 2900001,\n"
            "  \"boss\": \"Kral Hydra\",\n"
            "  \"dps\": 13000.0,\n"
            "  \"total\": 780000,\n"
            "  \"duration\": 60.0,\n"
            "  \"killed\": true,\n"
            "  \"date\": \"2026-03-05 22:07\"\n"
            " },\n"
            " \"Mert|2900001\": {\n"
            "  \"char\": \"Mert\",\n"
            "  \"npc\": 2900001,\n"
            "  \"boss\": \"Kral Hydra\",\n"
            "  \"dps\": 9000.0,\n"
            "  \"total\": 540000,\n"
            "  \"duration\": 60.0,\n"
            "  \"killed\": false,\n"
            "  \"date\": \"2026-03-05 21:07\"\n"
            " }\n"
            "}");
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));

  Records again(path_, clock_);
  const RecordEntry want{"Mert", 2900001, "Kral Hydra", 9000.0,
                         540000, 60.0,    false,        "2026-03-05 21:07"};
  EXPECT_EQ(again.best("Mert", 2900001), want);
  EXPECT_EQ(again.best("Ayşe", 2900001)->dps, 13000.0);
  // The lookup needs the exact pair: neither another npc nor a mere prefix of the name finds the
  // entry.
  EXPECT_FALSE(again.best("Ayşe", 2900002));
  EXPECT_FALSE(again.best("Ayş", 2900001));
  EXPECT_EQ(Records::key("Ayşe", 2900001), "Ayşe|2900001");
}

TEST_F(RecordsTest, AFileThatIsNoStoreLoadsEmptyAndIsKeptAsideBeforeItIsReplaced) {
  const std::string broken = "{\"Ayşe|2900001\": {\"dps\": 5000.0,";
  write(broken);
  Records r(path_, clock_);
  EXPECT_FALSE(r.best("Ayşe", 2900001));
  ASSERT_TRUE(r.submit("Ayşe", 2900001, "Kral Hydra", 100, 6000, 60, true));
  // The unreadable bytes survive unchanged under the .bozuk name, although the submit has replaced
  // the store itself.
  EXPECT_EQ(test::slurp(path_.string() + ".bozuk"), broken);
  EXPECT_EQ(Records(path_, clock_).best("Ayşe", 2900001)->dps, 100.0);
}

TEST_F(RecordsTest, AnEntryWithoutItsDpsCountsAsNoRecordAndOthersAreKept) {
  // The first entry has a string as its DPS. The second lacks several fields, but its numeric DPS
  // is enough for it to count.
  write(R"({"Ayşe|2900001": {"char": "Ayşe", "npc": 2900001, "dps": "fast"},
            "Ayşe|2900002": {"npc": 2900002, "dps": 800.5}})");
  Records r(path_, clock_);
  EXPECT_FALSE(r.best("Ayşe", 2900001));
  ASSERT_TRUE(r.best("Ayşe", 2900002));
  EXPECT_EQ(r.best("Ayşe", 2900002)->dps, 800.5);
  std::optional<NewRecord> got = r.submit("Ayşe", 2900001, "Kral Hydra", 10, 600, 60, true);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->previous);
  const Json doc = Json::parse(test::slurp(path_));
  EXPECT_EQ(doc["Ayşe|2900002"]["dps"], 800.5);
  // The document as a whole parses, so one bad entry does not cause the file to be set aside.
  EXPECT_FALSE(fs::exists(path_.string() + ".bozuk"));
}

TEST_F(RecordsTest, ANonNumberIsNeverARecordAndAHugeOneIsKeptAsItIs) {
  Records r(path_, clock_);
  EXPECT_FALSE(r.submit("Ayşe", 1, "x", std::nan(""), 0, 5, true));
  // A refused value does not even create the file.
  EXPECT_FALSE(fs::exists(path_));
  // Ten times 1.7e308 is beyond the range of a double, so rounding to one decimal by scaling would
  // give infinity. The value has to come back from the file unchanged.
  ASSERT_TRUE(r.submit("Ayşe", 1, "x", 1.7e308, 0, 5, true));
  ASSERT_TRUE(Records(path_, clock_).best("Ayşe", 1));
  EXPECT_EQ(Records(path_, clock_).best("Ayşe", 1)->dps, 1.7e308);
}

}  // namespace
}  // namespace vantrel
