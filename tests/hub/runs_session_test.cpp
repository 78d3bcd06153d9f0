// What the hub does with map loads, finished fights and the own death for the dungeon runs and
// the session summary: run announcements, the live run's zone label, the session's counters.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "platform/fake/clock.hpp"
#include "platform/sound.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "synth/scenario.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr double T0 = 1'768'075'200.0;
constexpr int64_t ME = 100, ALLY = 101;
constexpr int64_t BOSS = 2900001, MOB = 2200001;
constexpr int64_t HARD = 600110, FIELD = 100100;
constexpr int64_t SLASH = 11020000;

Hit hit(int64_t actor, int64_t target, int64_t damage) {
  Hit h;
  h.actor = actor;
  h.target = target;
  h.skill = SLASH;
  h.damage = damage;
  return h;
}

// Feeds hand-made events to a replay hub and collects what it says. Voice is on, with a player
// that makes no sound.
class HubRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("en");
    set_wav_player("/bin/true");
    dir_ = test::make_temp_dir("hub-runs");
    hub_.emplace(dir_, LogFn{}, /*live=*/false, /*voice=*/true, clock_);
    hub_->set_speech_listener([this](const std::string& text, const std::string&) {
      std::lock_guard lock(mu_);
      spoken_.push_back(text);
    });
    // Both players are known before the first hit, and the flag marks ME as the own character,
    // whose damage and deaths the tests count.
    hub_->on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
    hub_->on_event(PlayerInfo{ALLY, "Kaan", false, 1001}, T0);
  }
  void TearDown() override {
    // The hub goes first: it works in dir_, and its listener uses mu_ and spoken_. Those two are
    // declared after hub_, so plain member destruction would end them before the hub.
    hub_.reset();
    set_wav_player("");
    set_lang("tr");
    set_data_dir(std::nullopt);
    fs::remove_all(dir_);
  }

  // A fight of the own character and an ally against `entity` from t for `dur` seconds, ticked
  // until the hub has finished it.
  void fight(int64_t entity, int64_t npc, double t, double dur, int64_t mine, bool kill) {
    Hub& h = *hub_;
    h.on_event(Spawn{entity, npc, 10'000'000, 10'000'000}, t - 1);
    // The own damage is split over the first and last hit, which also set the length of the fight.
    // Subtracting the half keeps odd amounts whole: 7 becomes 3 and 4.
    h.on_event(hit(ME, entity, mine / 2), t);
    h.on_event(hit(ALLY, entity, 1000), t + dur / 2);
    h.on_event(hit(ME, entity, mine - mine / 2), t + dur);
    if (kill) {
      h.on_event(Death{entity}, t + dur);
    } else {
      // With no death the fight ends only by idling, so the meter is moved just past FIGHT_IDLE.
      h.meter().advance(t + dur + FIGHT_IDLE + 0.5);
    }
    // The hub takes up finished fights in its tick; without this the run and session counters
    // would lag behind.
    h.tick();
  }

  std::vector<std::string> spoken() {
    std::lock_guard lock(mu_);
    return spoken_;
  }

  fs::path dir_;
  // Two hours ahead of the events, so that a time taken from the wall clock instead of the
  // recording would show up in the checks.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(T0 + 7200, 5000.0);
  std::optional<Hub> hub_;
  std::mutex mu_;
  std::vector<std::string> spoken_;
};

TEST_F(HubRuns, FinishedRunsAreNotedAndAFasterOneIsSpoken) {
  Hub& hub = *hub_;
  const std::string dungeon = *dungeon_name(HARD);
  hub.on_event(MapLoad{HARD}, T0 + 10);
  EXPECT_EQ(hub.zone_label(), dungeon);
  fight(500, BOSS, T0 + 40, 30, 300'000, true);  // killed 60 s after entry
  fight(501, MOB, T0 + 100, 10, 50'000, true);   // no boss: no split
  // Loading another map ends the run. Its time stops at the last boss kill: entry at T0 + 10 and
  // the kill at T0 + 70 give 1:00, though the player leaves at T0 + 200.
  hub.on_event(MapLoad{FIELD}, T0 + 200);
  EXPECT_EQ(hub.zone_label(), t("dc_open_world"));
  // The first run of its kind is a best without an earlier one: only noted.
  ASSERT_TRUE(hub.last_note());
  EXPECT_EQ(hub.last_note()->text, dungeon + " done: 1:00");
  EXPECT_TRUE(spoken().empty());

  hub.on_event(MapLoad{HARD}, T0 + 1000);
  // Equal DPS matters here, 300,000 / 30 and 200,000 / 20 both being 10,000: a higher one would
  // add a spoken record to the list checked below.
  fight(502, BOSS, T0 + 1020, 20, 200'000, true);  // 40 s after entry, the same DPS
  // After the kill but before leaving, so the death still belongs to this run.
  hub.on_event(Death{ME}, T0 + 1050);
  hub.on_event(MapLoad{FIELD}, T0 + 1100);
  const std::string pb = "New personal best, " + dungeon + ", 0:40";
  EXPECT_EQ(hub.last_note()->text, pb);
  EXPECT_EQ(spoken(), std::vector<std::string>{pb});

  const std::vector<DungeonRun> runs = hub.runs().session();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].time, 40);
  EXPECT_EQ(runs[1].deaths, 1);
  // Own damage only; the ally's 1,000 is not in it.
  EXPECT_EQ(runs[1].damage, 200'000);
  EXPECT_EQ(runs[1].prev_pb, 60);
  const Json stored = Json::parse(test::slurp(dir_ / RUNS_FILE));
  EXPECT_EQ(stored.size(), 2u);
}

TEST_F(HubRuns, TheSessionCountsEveryFinishedFightAndTheOwnDeaths) {
  Hub& hub = *hub_;
  EXPECT_EQ(hub.session().start(), T0);  // the replay's first event
  // An earlier record to beat. Without it the first kill would be a first record and not an
  // improvement.
  hub.records().submit("Sena", BOSS, "x", 5000, 1, 60, true);
  fight(500, BOSS, T0 + 40, 30, 300'000, true);  // 10,000 DPS: beats the stored 5,000
  fight(501, MOB, T0 + 200, 10, 50'000, false);  // not a boss, not killed
  // 80,000 in 4 s is 20,000 DPS, above the first fight, yet it changes neither the best fight nor
  // the record count.
  fight(502, BOSS, T0 + 400, 4, 80'000, true);   // too short for the best fight
  hub.on_event(Death{ME}, T0 + 450);
  hub.tick();  // nothing is counted twice

  const SessionView v = hub.session().view(hub.now());
  EXPECT_EQ(v.fights, 3);
  EXPECT_EQ(v.bosses, 2);
  EXPECT_EQ(v.kills, 2);
  // 300,000 + 50,000 + 80,000: fights without a kill or a boss count too, the ally's hits do not.
  EXPECT_EQ(v.damage, 430'000);
  EXPECT_EQ(v.deaths, 1);
  EXPECT_EQ(v.records, 1);
  ASSERT_TRUE(v.best);
  EXPECT_EQ(v.best->dps, 10'000);
  EXPECT_EQ(v.killed.size(), 2u);
  EXPECT_EQ(v.elapsed, hub.now() - T0);
}

TEST_F(HubRuns, StatDefaultsComeFromTheLastStatTable) {
  Hub& hub = *hub_;
  EXPECT_TRUE(hub.stat_defaults().empty());
  hub.on_event(StatSheet{{{56, 800}, {379, 125}, {9, 1}}}, T0 + 1);
  // Stat 379 arrives in hundredths, so 125 becomes 1.25. Stat 9 has no default to fill and is
  // dropped.
  EXPECT_EQ(hub.stat_defaults(), (std::vector<std::pair<std::string, double>>{
                                     {"pve_attack", 800}, {"pve_damage_pct", 1.25}}));
}

// A synthesized capture replayed into a hub that ticks on the recording's time; `at_packet` runs
// before each packet with its time.
void replay(Hub& hub, const std::string& scenario,
            const std::function<void(double ts)>& at_packet = {}) {
  double next_tick = 0;
  auto tick_until = [&](double ts) {
    // The first event only starts the schedule; ticking begins one TICK_SEC later.
    if (next_tick == 0) next_tick = ts + TICK_SEC;
    while (ts >= next_tick) {
      hub.tick();
      next_tick += TICK_SEC;
    }
  };
  Pipeline pipeline([&](const Event& e, double ts) {
    // Due ticks run before the event, so the hub has settled everything older by the time it sees
    // the new one.
    tick_until(ts);
    hub.on_event(e, ts);
  });
  auto reader = PcapReader::from_bytes(
      synth::capture_bytes(synth::build_scenario(scenario, 1), synth::FileFormat{}));
  PcapPacket pkt;
  while (reader.next(pkt)) {
    // The callback sees the hub as the previous packet left it. An empty function must not be
    // called, as it would throw.
    if (at_packet) at_packet(pkt.ts);
    pipeline.process(pkt.data, pkt.ts);
  }
  // A fight still open at the end of the recording has to idle out. The ticks cover that time,
  // advance closes the fight in the meter, and the last tick lets the hub count it.
  tick_until(hub.now() + FIGHT_IDLE + 1);
  hub.meter().advance(hub.now() + FIGHT_IDLE + 1);
  hub.tick();
}

// The hub is a local of each test, so it is gone before TearDown removes its folder.
class HubReplayed : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("en");
    dir_ = test::make_temp_dir("hub-replayed");
  }
  void TearDown() override {
    set_lang("tr");
    set_data_dir(std::nullopt);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(HubReplayed, TwoRunsOfOneDungeonAreStoredAndTheSecondIsComparedWithTheFirst) {
  Hub hub(dir_, LogFn{}, false, false, std::make_shared<FakeClock>());
  // The second run as it stands just before the player leaves: both kills made.
  std::optional<RunsView> before_leaving;
  std::vector<std::string> zones;
  replay(hub, "runs", [&](double) {
    const std::optional<CurrentRun> run = hub.runs().current();
    // Kept only on a change, which turns one reading per packet into the sequence of zones.
    if (zones.empty() || zones.back() != hub.zone_label()) zones.push_back(hub.zone_label());
    // One stored run means the second is under way, and two splits mean both its bosses are dead.
    // The last condition keeps the first such moment.
    if (run && hub.runs().stored().size() == 1 && run->splits.size() == 2 && !before_leaving)
      before_leaving = hub.runs().view(hub.now());
  });
  const std::string dungeon = *dungeon_name(600110);
  EXPECT_EQ(zones, (std::vector<std::string>{t("dc_open_world"), dungeon, t("dc_open_world"),
                                             dungeon, t("dc_open_world")}));

  const Json stored = Json::parse(test::slurp(dir_ / RUNS_FILE));
  ASSERT_EQ(stored.size(), 2u);
  const double first = stored[0]["time"].get<double>(), second = stored[1]["time"].get<double>();
  // The first run is the faster, so the second is no personal best but still carries the first
  // one's time as prev_pb.
  EXPECT_LT(first, second);
  EXPECT_TRUE(stored[0]["pb"].get<bool>());
  EXPECT_TRUE(stored[0]["prev_pb"].is_null());
  EXPECT_FALSE(stored[1]["pb"].get<bool>());
  EXPECT_EQ(stored[1]["prev_pb"], first);
  for (const Json& run : stored) {
    ASSERT_EQ(run["splits"].size(), 2u);
    EXPECT_EQ(run["splits"][0]["boss"], npc_info(2900001)->name);
    EXPECT_EQ(run["splits"][1]["boss"], npc_info(2900003)->name);
    EXPECT_GT(run["damage"].get<int64_t>(), 0);
  }

  ASSERT_TRUE(before_leaving && before_leaving->live);
  const LiveRunView& live = *before_leaving->live;
  EXPECT_EQ(live.pb, first);
  EXPECT_EQ(live.pb_splits, (std::vector<double>{stored[0]["splits"][0]["t"].get<double>(),
                                                 stored[0]["splits"][1]["t"].get<double>()}));
  ASSERT_EQ(live.splits.size(), 2u);
  // The first boss fell sooner than in the best run, the second later.
  ASSERT_TRUE(live.splits[0].delta && live.splits[1].delta);
  // A delta is this run's split minus the best run's: a boss down at 50 s against 55 s gives -5,
  // so negative is faster.
  EXPECT_LT(*live.splits[0].delta, 0);
  EXPECT_GT(*live.splits[1].delta, 0);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_NEAR(
        *live.splits[i].delta,
        stored[1]["splits"][i]["t"].get<double>() - stored[0]["splits"][i]["t"].get<double>(),
        0.051);

  EXPECT_EQ(hub.runs().session().size(), 2u);
  EXPECT_EQ(hub.session().view(hub.now(), hub.runs().session()).runs.size(), 2u);
}

TEST_F(HubReplayed, TheSessionSumsUpTheDemoRaid) {
  Hub hub(dir_, LogFn{}, false, false, std::make_shared<FakeClock>());
  double first_ts = 0;
  replay(hub, "raid", [&](double ts) {
    // Packet times come before any event they yield, which makes this a lower bound for the
    // session's start.
    if (first_ts == 0) first_ts = ts;
  });
  const SessionView v = hub.session().view(hub.now());
  int64_t fights = 0, bosses = 0, kills = 0, damage = 0, taken = 0;
  double active = 0;
  {
    // The expected totals are added up from the meter's own fights, under its lock so that the
    // list stays put.
    auto guard = hub.meter().lock();
    for (const auto& f : hub.meter().fights()) {
      const auto s = hub.meter().snapshot(f.get());
      ++fights;
      active += s->duration;
      bosses += s->boss;
      kills += s->killed;
      // A fight in which the own character has no row still counts as a fight and adds to the
      // active time, but brings no damage.
      if (const SnapshotRow* mine = s->mine()) {
        damage += mine->dealt;
        taken += mine->taken;
      }
    }
  }
  ASSERT_GT(fights, 1);
  EXPECT_EQ(v.fights, fights);
  EXPECT_EQ(v.bosses, bosses);
  EXPECT_EQ(v.kills, kills);
  EXPECT_EQ(kills, 1);
  EXPECT_EQ(v.damage, damage);
  EXPECT_GT(v.damage, 0);
  EXPECT_EQ(v.taken, taken);
  EXPECT_DOUBLE_EQ(v.active, active);
  // Total damage over total fight time, not the mean of the fights: 10,000 in 10 s and 100,000 in
  // 50 s give about 1,833, where the mean would be 1,500.
  EXPECT_DOUBLE_EQ(v.avg_dps, double(damage) / active);
  // A replay's session starts with the recording's first event, not the wall clock.
  EXPECT_GE(v.start, first_ts);
  EXPECT_LT(v.start, first_ts + 5);
  ASSERT_TRUE(v.best);
  EXPECT_EQ(v.killed.size(), 1u);
  // With a single boss killed, the best fight can only be that kill.
  EXPECT_EQ(v.best->boss, v.killed[0]);
}

}  // namespace
}  // namespace vantrel
