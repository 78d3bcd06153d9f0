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
  auto hit = [](int64_t actor, int64_t target, int64_t skill, int64_t damage) {
    Hit h;
    h.actor = actor, h.target = target, h.skill = skill, h.damage = damage;
    return h;
  };
  Hit crit_back_perfect = hit(1234, 98765, 11010000, 12345);
  crit_back_perfect.crit = crit_back_perfect.back = crit_back_perfect.perfect = true;
  Hit plain = hit(7, 8, 99999999, 1234567890);
  Hit back_only = hit(1234567, 1234567, 11010000, 5);
  back_only.back = true;
  // Flags the line does not show.
  Hit front_parry = hit(1, 2, 11010000, 999);
  front_parry.front = front_parry.parry = front_parry.block = front_parry.double_ = true;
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
