// The console mode's event lines and the recording's file names.

#include "modes/live_mode.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "combat/gamedata.hpp"

namespace vantrel {
namespace {

class ConsoleLines : public ::testing::Test {
 protected:
  void SetUp() override { set_data_dir(std::filesystem::path(VANTREL_SOURCE_DIR) / "data"); }
  void TearDown() override { set_data_dir(std::nullopt); }
};

TEST_F(ConsoleLines, OneLinePerShownKind) {
  Hit crit_back_perfect{.actor = 1234,
                        .target = 98765,
                        .skill = 11010000,
                        .damage = 12345,
                        .crit = true,
                        .back = true,
                        .perfect = true};
  Hit plain{.actor = 7, .target = 8, .skill = 99999999, .damage = 1234567890};
  Hit back_only{.actor = 1234567, .target = 1234567, .skill = 11010000, .damage = 5, .back = true};
  Hit front_parry{.actor = 1,
                  .target = 2,
                  .skill = 11010000,
                  .damage = 999,
                  .front = true,
                  .parry = true,
                  .block = true};
  struct Case {
    Event event;
    std::optional<std::string> line;
  } cases[] = {
      {crit_back_perfect, "vuruş     1234 -> 98765     12,345  Cleave Strike KRİT ARKA MÜK"},
      {plain, "vuruş        7 -> 8      1,234,567,890  99999999"},
      {back_only, "vuruş   1234567 -> 1234567         5  Cleave Strike ARKA"},
      {front_parry, "vuruş        1 -> 2            999  Cleave Strike"},
      {Periodic{.actor = 5, .target = 6, .skill = 11010000, .amount = 1000, .heal = true},
       "iyileş       5 -> 6          1,000  Cleave Strike"},
      {Periodic{.actor = 5, .target = 6, .skill = 42, .amount = 999, .heal = false},
       "DoT          5 -> 6            999  42"},
      {PlayerInfo{.entity = 77, .name = "Aylin", .self_ = true, .server = 1001},
       "oyuncu  77 'Aylin' (SEN)"},
      {PlayerInfo{.entity = 78, .name = "Kaan"}, "oyuncu  78 'Kaan'"},
      {Spawn{.entity = 500, .npc = 2200001, .hp = 900, .max_hp = 1000},
       "doğdu   500 npc=2200001 Mossback Boar can=900/1000"},
      // An NPC without a name leaves two spaces before "can=".
      {Spawn{.entity = 501, .npc = 1, .hp = 0, .max_hp = 0}, "doğdu   501 npc=1  can=0/0"},
      {Death{.entity = 500}, "öldü    500"},
      {MapLoad{.map_id = 600110}, std::nullopt},
      {Ping{}, std::nullopt},
      {Kill{}, std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(describe(c.event), c.line) << (c.line ? *c.line : "none");
}

TEST(Recording, NameFromLocalTimeAndMarkerBesideIt) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(recording_name(1768075200.9), "20260110_200000.pcap");
  EXPECT_EQ(marker_path("/x/kayitlar/20260110_200000.pcap"),
            "/x/kayitlar/20260110_200000.isaret.txt");
}

}  // namespace
}  // namespace vantrel
