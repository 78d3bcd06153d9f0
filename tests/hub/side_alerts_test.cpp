// The hub's replay clips after kills and records, the boss mechanic warnings of casts, the fixed
// events' alerts of the tick, and the mechanics store flushed when the hub stops.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "combat/gamedata.hpp"
#include "fakes/chat_service.hpp"
#include "fakes/ws_stand_in.hpp"
#include "hub/app.hpp"
#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Monday 2026-12-21 11:55:00 UTC: the siege begins in five minutes.
constexpr double MONDAY_1155 = 1'797'854'100.0;
constexpr double T = MONDAY_1155;
constexpr int64_t ME = 100;
constexpr int64_t BOSS = 2900001;
constexpr int64_t SLAM = 29000013;

class SideAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("en");
    dir_ = test::make_temp_dir("side-alerts");
    set_ca_bundle(chat_.ca_file().string());
  }
  void TearDown() override {
    hub_.reset();
    set_ca_bundle("");
    set_lang("tr");
    set_data_dir(std::nullopt);
    fs::remove_all(dir_);
  }

  Hub& make(bool live, Json obs = Json::object()) {
    hub_.emplace(
        dir_,
        [this](std::string_view l) {
          std::lock_guard lock(mu_);
          log_.emplace_back(l);
        },
        live, true, clock_);
    settings_.change([&](Json& doc) {
      doc["notify"] = {{"tg_token", chat_.bot_token()}, {"tg_chat", "42"}};
      if (!obs.empty()) doc["obs"] = obs;
    });
    hub_->bind_settings(settings_);
    hub_->notifier().set_telegram_base(chat_.telegram_base());
    hub_->set_speech_listener([this](const std::string& text, const std::string&) {
      std::lock_guard lock(mu_);
      spoken_.push_back(text);
    });
    hub_->on_event(PlayerInfo{ME, "Sena", true, 1001}, clock_->wall() - 10);
    return *hub_;
  }

  // A boss fight of the own character from t for 20 s, killed.
  void kill(int64_t entity, double t, int64_t damage) {
    Hit h;
    h.actor = ME;
    h.target = entity;
    h.skill = 11020000;
    h.damage = damage / 3;
    hub_->on_event(Spawn{entity, BOSS, 10'000'000, 10'000'000}, t - 1);
    // Hits 10 s apart: a longer pause would end the fight.
    for (double dt : {0.0, 10.0, 20.0}) hub_->on_event(h, t + dt);
    hub_->on_event(Death{entity}, t + 20);
    hub_->tick();
  }

  std::vector<std::string> clip_lines() {
    EXPECT_TRUE(hub_->clips().wait_idle());
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : log_)
      if (l.rfind("OBS klip", 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<std::string> spoken() {
    std::lock_guard lock(mu_);
    return spoken_;
  }

  fakes::FakeChatService chat_;
  fs::path dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(MONDAY_1155, 5000.0);
  Settings settings_;
  std::optional<Hub> hub_;
  std::mutex mu_;
  std::vector<std::string> log_, spoken_;
};

TEST_F(SideAlerts, KillsAndBeatenRecordsSaveClips) {
  fakes::WsStandIn obs({});
  make(false, {{"enabled", true},
               {"host", "127.0.0.1"},
               {"port", obs.port()},
               {"password", ""},
               {"on_kill", true},
               {"on_record", true}});
  // The first kill is the first record: no record clip, the kill's.
  kill(500, T + 100, 200'000);
  EXPECT_EQ(clip_lines(), std::vector<std::string>{"OBS klip (boss): kaydedildi"});
  // A faster kill beats it: the record's clip alone.
  kill(501, T + 200, 800'000);
  EXPECT_EQ(clip_lines(), (std::vector<std::string>{"OBS klip (boss): kaydedildi",
                                                    "OBS klip (rekor): kaydedildi"}));
  ASSERT_TRUE(obs.wait_connections_done(2));
  for (const Json& m : obs.received()) {
    if (m["op"] == 6) {
      EXPECT_EQ(m["d"]["requestType"], "SaveReplayBuffer");
    }
  }

  // Switches off: no clip for either.
  settings_.change([](Json& doc) {
    doc["obs"]["on_kill"] = false;
    doc["obs"]["on_record"] = false;
  });
  kill(502, T + 300, 3'200'000);
  kill(503, T + 400, 100);
  EXPECT_EQ(clip_lines().size(), 2u);
  EXPECT_EQ(obs.connections(), 2);
}

TEST_F(SideAlerts, RuledBossCastRaisesTheAlertAndSpeaksWhenSwitchedOn) {
  Hub& hub = make(false);
  hub.on_event(Spawn{700, BOSS, 100, 100}, T + 10);
  hub.mechanics().set_rule(BOSS, SLAM, "Dodge!");
  hub.on_event(Cast{700, SLAM, 0}, T + 11);
  ASSERT_TRUE(hub.last_alert());
  EXPECT_EQ(hub.last_alert()->text, "Dodge!");
  EXPECT_EQ(spoken(), std::vector<std::string>{"Dodge!"});

  hub.switches().set("mech_alerts", false);
  hub.on_event(Cast{700, SLAM, 0}, T + 20);
  EXPECT_EQ(hub.last_alert()->at, T + 11);
  EXPECT_EQ(spoken().size(), 1u);
  hub.stop();  // flushes the store, never started
  const Json stored = Json::parse(test::slurp(dir_ / MECHANICS_FILE));
  EXPECT_EQ(stored["seen"]["2900001"]["29000013"]["count"], 2);
}

TEST_F(SideAlerts, FixedEventAlertsAreSpokenNotedAndSentLiveOnly) {
  {
    Hub& replay = make(false);
    replay.on_event(Tick{1}, MONDAY_1155);  // the recording's time is the same moment
    replay.tick();
    EXPECT_TRUE(spoken().empty());
  }
  Hub& hub = make(true);
  hub.tick();
  const std::string text = "Artifact Siege starts in 5 minutes.";
  EXPECT_EQ(spoken(), std::vector<std::string>{text});
  ASSERT_TRUE(hub.last_note());
  EXPECT_EQ(hub.last_note()->text, text);
  EXPECT_TRUE(hub.notifier().wait_idle());
  ASSERT_EQ(chat_.calls().size(), 1u);
  EXPECT_EQ(chat_.calls()[0].text, text);
  clock_->advance(0.5);
  hub.tick();
  EXPECT_EQ(spoken().size(), 1u);  // once per start

  // Switched off, the siege bosses at 12:30 pass unannounced.
  hub.switches().set("event_alerts", false);
  clock_->advance(1800);
  hub.tick();
  EXPECT_EQ(spoken().size(), 1u);
}

}  // namespace
}  // namespace vantrel
