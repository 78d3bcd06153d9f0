/*
 * Drives a hub with a hand-moved clock and reads what a fake chat client receives from it. The
 * fixture points the runtime and temp directory variables at the folder given to that client and
 * fills in the discord settings. Each test then feeds a short fight, calls tick and waits for the
 * hub to go idle before looking at the client. The first test checks the text sent and its
 * spacing, the second that nothing is sent.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "combat/gamedata.hpp"
#include "fakes/chat_client.hpp"
#include "hub/app.hpp"
#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

constexpr double T0 = 1'768'075'200.0;
constexpr int64_t ME = 100, MOB_E = 500, MOB = 2200001;

class PresenceTick : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(std::filesystem::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("en");
    dir_ = test::make_temp_dir("hub-presence");
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
      const char* v = std::getenv(name);
      // A variable that was unset is kept as nullopt, so that TearDown unsets it again instead of
      // leaving it empty.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::setenv(name, dir_.c_str(), 1);
    }
  }
  void TearDown() override {
    for (auto& [name, v] : saved_) v ? (void)::setenv(name, v->c_str(), 1) : (void)::unsetenv(name);
    set_lang("tr");
    set_data_dir(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<Hub> make(bool live) {
    auto hub = std::make_unique<Hub>(dir_ / "data", LogFn{}, live, false, clock_);
    hub->bind_settings(settings_);
    // Changed after binding: the hub works from the bound object, which is also how a test turns
    // the switch off later.
    settings_.section("discord").set("enabled", true);
    settings_.section("discord").set("client_id", "1180000000000000000");
    return hub;
  }
  void fight(Hub& hub) {
    hub.on_event(PlayerInfo{ME, "Sena", true, 1001}, clock_->wall());
    hub.on_event(Spawn{MOB_E, MOB, 100000, 100000}, clock_->wall());
    Hit h;
    h.actor = ME;
    h.target = MOB_E;
    h.skill = 11020000;
    h.damage = 4000;
    // 12,000 damage at T0, T0 + 1 and T0 + 2; the clock is left one second past the last hit.
    for (int i = 0; i < 3; ++i) {
      hub.on_event(h, clock_->wall());
      clock_->advance(1);
    }
  }

  std::filesystem::path dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(T0, 5000.0);
  Settings settings_;
};

TEST_F(PresenceTick, LiveTicksSendTheZoneAndTheFightAtMostEveryFifteenSeconds) {
  fakes::FakeChatClient client(dir_);
  auto hub = make(true);
  fight(*hub);
  hub->tick();
  ASSERT_TRUE(hub->wait_idle());
  const std::optional<FightSnapshot> snap = hub->meter().snapshot(nullptr, Metric::DPS);
  ASSERT_TRUE(snap && snap->active && snap->mine());
  ASSERT_FALSE(snap->target.empty());
  auto acts = client.activities();
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].body["args"]["activity"]["details"], "Open world");
  EXPECT_EQ(acts[0].body["args"]["activity"]["state"],
            snap->target + " · " + fmt_num(snap->mine()->dps) + " DPS");

  // Ticks every half second, the fight going on: the changed DPS waits for the 15 s.
  Hit h;
  h.actor = ME;
  h.target = MOB_E;
  h.skill = 11020000;
  h.damage = 9000;
  // Hits at i = 0, 4, ... 28 come two seconds apart and keep the fight going. The 29 ticks cover
  // 14.5 s, so the one after the loop is the first to reach 15 s.
  for (int i = 0; i < 29; ++i) {
    clock_->advance(TICK_SEC);
    if (i % 4 == 0) hub->on_event(h, clock_->wall());
    hub->tick();
    ASSERT_TRUE(hub->wait_idle());
  }
  EXPECT_EQ(client.activities().size(), 1u);
  clock_->advance(TICK_SEC);
  hub->tick();
  ASSERT_TRUE(hub->wait_idle());
  acts = client.activities();
  ASSERT_EQ(acts.size(), 2u);
  const std::optional<FightSnapshot> later = hub->meter().snapshot(nullptr, Metric::DPS);
  ASSERT_TRUE(later && later->mine());
  EXPECT_NE(later->mine()->dps, snap->mine()->dps);
  EXPECT_EQ(acts[1].body["args"]["activity"]["state"],
            later->target + " · " + fmt_num(later->mine()->dps) + " DPS");
}

TEST_F(PresenceTick, NothingGoesOutInReplayOrWithTheSwitchOff) {
  fakes::FakeChatClient client(dir_);
  // The replay round keeps the switch on and the live round turns it off, so each condition is
  // tested by itself.
  for (bool live : {false, true}) {
    auto hub = make(live);
    if (live) settings_.section("discord").set("enabled", false);
    fight(*hub);
    hub->tick();
    ASSERT_TRUE(hub->wait_idle());
  }
  EXPECT_EQ(client.connections(), 0);
}

}  // namespace
}  // namespace vantrel
