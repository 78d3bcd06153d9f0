/*
 * Feeds a Hub hand-made game events and checks what it makes of them: fights, deaths, boss timers,
 * buffs, stats, the own server, notes and the JSON state. A typical case calls on_event with an
 * event and its capture time in seconds, calls tick() itself where periodic work matters, and then
 * reads the hub's parts. Time comes from a FakeClock, so nothing waits on real time; the two
 * thread cases call start() and step the thread through TestClock. The fixture sets the
 * process-wide language and data folder for each case and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

// A whole number of seconds, so sums such as T0 + 2.5 and the product T0 * 1000 are exact in a
// double. The cases rely on that when they compare times with EXPECT_EQ.
constexpr double T0 = 1'768'075'200.0;
constexpr int64_t ME = 100;
constexpr int64_t ALLY = 101;
constexpr int64_t MOB_E = 500;
constexpr int64_t BOSS_E = 501;
// Kinds of NPC, unlike the entity ids above. A Spawn event ties an entity to its kind, and the
// death listener is given the kind, so a Death without an earlier Spawn has no kind to report.
constexpr int64_t MOB = 2200001;
constexpr int64_t BOSS = 2900001;
constexpr int64_t SLASH = 11020000;

// Sets four fields and leaves the others at the defaults of Hit. The skill is the same one in each
// hit, so cases differ only in who strikes whom and how hard.
Hit hit(int64_t actor, int64_t target, int64_t damage) {
  Hit h;
  h.actor = actor;
  h.target = target;
  h.skill = SLASH;
  h.damage = damage;
  return h;
}

// A hand-driven clock: the tick thread's sleeps block until the test moves it, and each sleep
// notes how many ticks ran before it.
struct TestClock {
  // The wall starts an hour after T0. A hub that wrongly used the wall for a replay, or event
  // times for a live run, would therefore be 3600 s off and fail at once.
  std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>(T0 + 3600, 5000.0);
  std::vector<int> ticks_before_wait;  // written by the tick thread, read once it has ended
  // Null until a case points it at its own counter, and a wait then notes 0. Set it before
  // start(), because the sleep hook reads it on the tick thread.
  int* ticks = nullptr;

  // The hook keeps a raw this, so a TestClock must stay where it was built; copying it would leave
  // the hook writing into the old object. As a member of the fixture it outlives the hubs, which
  // are locals of the test bodies.
  TestClock() {
    fake->on_sleep([this](size_t, double) { ticks_before_wait.push_back(ticks ? *ticks : 0); });
  }
  std::shared_ptr<Clock> clock() { return fake; }
  double wall() { return fake->wall(); }
  // Lets the current sleep run out and blocks until the thread sleeps again.
  void release_and_wait_for(size_t sleeps_seen) {
    // One full tick length, just enough to end the wait in progress. A shorter step would leave
    // the thread asleep and the next line waiting for a sleep that doesn't come.
    fake->advance(TICK_SEC);
    // The count runs from the thread's first sleep, not from this call, so callers pass 2, 3, 4
    // and so on. A failing ASSERT leaves just this helper; the test body carries on.
    ASSERT_TRUE(fake->wait_for_sleeps(sleeps_seen));
  }
};

class HubTest : public ::testing::Test {
 protected:
  // English is needed because cases compare literal texts such as "Open world", and the data
  // folder because boss names, map names and dungeons are looked up in it.
  void SetUp() override {
    set_data_dir(std::filesystem::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("en");
    dir_ = test::make_temp_dir("hub");
  }
  // Language and data folder belong to the whole process, so they are reset for whatever test runs
  // next. The hubs are already gone here: locals of a test body are destroyed before TearDown
  // runs.
  void TearDown() override {
    set_lang("tr");
    set_data_dir(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  // Returns the hub straight from its constructor call, so it is built in the caller's variable
  // and never moved. The log callback takes the lock because the tick thread may log while the
  // test thread runs.
  Hub make(bool live) {
    return Hub(
        dir_,
        [this](std::string_view s) {
          std::lock_guard lock(log_mu);
          log.emplace_back(s);
        },
        live, true, tc.clock());
  }

  std::filesystem::path dir_;  // the hub's data folder
  TestClock tc;
  // Guards log. A case may read log without it once stop() has ended the tick thread.
  std::mutex log_mu;
  std::vector<std::string> log;
};

// --- routing ---------------------------------------------------------------------------------

TEST_F(HubTest, NpcDeathReachesItsListenerBeforeTheMeterEndsTheFight) {
  Hub hub(dir_, {}, false, true, tc.clock());
  struct Heard {
    int64_t npc;
    double ts;
    bool fight_running;
  };
  std::vector<Heard> heard;
  // Looks at the meter from inside on_event, which makes the order visible: a non-null current()
  // means the death was announced while the fight was still open.
  hub.set_npc_death_listener([&](int64_t npc, double ts) {
    heard.push_back({npc, ts, hub.meter().current() != nullptr});
  });
  hub.on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
  hub.on_event(PlayerInfo{ALLY, "Kaan", false, 1002}, T0);
  hub.on_event(Spawn{BOSS_E, BOSS, 1000, 1000}, T0);
  hub.on_event(hit(ME, BOSS_E, 400), T0 + 1);
  // This blow is what the death analysis adds up: the ally's death at T0 + 3 is later expected
  // with a total of 50.
  hub.on_event(hit(BOSS_E, ALLY, 50), T0 + 2);
  hub.on_event(Death{ALLY}, T0 + 3);  // a player: not an NPC death
  EXPECT_TRUE(heard.empty());
  // The listener must get this event's time, T0 + 4, and the NPC kind behind BOSS_E, not the
  // entity id that the event carries.
  hub.on_event(Death{BOSS_E}, T0 + 4);

  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].npc, BOSS);
  EXPECT_EQ(heard[0].ts, T0 + 4);
  EXPECT_TRUE(heard[0].fight_running);
  // ... and the meter has ended it by the time on_event returns.
  EXPECT_EQ(hub.meter().current(), nullptr);
  ASSERT_FALSE(hub.meter().fights().empty());
  EXPECT_TRUE(hub.meter().fights().back()->killed);
  // The analysis saw the player's death after the meter.
  auto deaths = hub.analysis().deaths();
  ASSERT_EQ(deaths.size(), 1u);
  EXPECT_EQ(deaths[0].entity, ALLY);
  EXPECT_EQ(deaths[0].total, 50);
}

TEST_F(HubTest, FieldBossEventsReachTheTimers) {
  // A boss map names a boss by its world id, a Spawn by its NPC kind. NEIKEL and NEIKEL_NPC are
  // the same boss, and the hub has to join the two for the spawn and the kill below to reach the
  // right timer.
  constexpr int64_t NEIKEL = 101001, NEIKEL_NPC = 2100003, KUTAR = 101002, FIELD_E = 502;
  // Return times in a boss map are milliseconds, while the stamps given to on_event are seconds.
  const int64_t t0_ms = static_cast<int64_t>(T0 * 1000);
  Hub hub = make(false);
  hub.on_event(PlayerInfo{ME, "Sena", true, 2001}, T0);
  // One boss is due 600 s after T0, the other 60 s after. The own PlayerInfo has to come first, or
  // the entries would not be filed under server 2001.
  hub.on_event(BossMap{1010, 0, {{NEIKEL, false, t0_ms + 600'000}, {KUTAR, false, t0_ms + 60'000}}},
               T0 + 1);
  // Applied under the own server, noted, and saved in the data folder.
  ASSERT_EQ(hub.timers().entries().size(), 2u);
  EXPECT_EQ(hub.timers().entries()[0].second.server, 2001);
  ASSERT_TRUE(hub.last_note());
  EXPECT_EQ(hub.last_note()->text, "Boss timers updated (2 bosses)");
  // Reads the file back through a second BossTimers while the hub still lives, so the entries must
  // have been written when the map arrived and not at shutdown.
  EXPECT_EQ(BossTimers(dir_ / "zamanlayicilar.json").entries(), hub.timers().entries());

  // The boss comes up in sight and is killed: its return time is unknown until the next map.
  hub.on_event(Spawn{FIELD_E, NEIKEL_NPC, 1000, 1000}, T0 + 2);
  EXPECT_TRUE(hub.timers().entries()[0].second.up);
  hub.on_event(hit(ME, FIELD_E, 400), T0 + 3);
  hub.on_event(Death{FIELD_E}, T0 + 4);
  // Death at T0 + 4 gives an observation time of t0_ms + 4000. The 0 stands for an unknown return
  // time; map and server are kept from the boss map.
  EXPECT_EQ(hub.timers().entries()[0].second, (BossTimerEntry{false, 0, t0_ms + 4000, 1010, 2001}));
  Json timers = hub.state().to_json()["timers"];
  // A boss with no known return time gets no row, so of the two entries one is left.
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0]["id"], KUTAR);
  // Due 60 s after T0, and the last event moved the hub's time to T0 + 4: 60 - 4 = 56.
  EXPECT_DOUBLE_EQ(timers[0]["in"].get<double>(), 56.0);
  EXPECT_EQ(timers[0]["name"], "Rotten Kutar");
  EXPECT_EQ(timers[0]["map"], "Verteron");
}

TEST_F(HubTest, TickNotesEachBossAlertOnceWhileBossAlertsAreOn) {
  const int64_t t0_ms = static_cast<int64_t>(T0 * 1000);
  Hub hub = make(false);
  // No own character is known yet, so these two are kept under an unknown server. That matters at
  // the end of the case, where they stay visible whatever the own server is.
  hub.on_event(
      BossMap{1010, 0, {{101002, false, t0_ms + 150'000}, {101003, false, t0_ms + 900'000}}}, T0);
  hub.switches().set("boss_alerts", false);
  // With the switch off this tick must leave the map's own note in place. The alert is not used up
  // by it either: the next tick, with the switch on, still gives it.
  hub.tick();
  EXPECT_EQ(hub.last_note()->text, "Boss timers updated (2 bosses)");
  hub.switches().set("boss_alerts", true);
  hub.tick();
  // The boss is due in 150 s, two and a half minutes, which the text gives as 2 minutes.
  EXPECT_EQ(hub.last_note()->text, "Rotten Kutar spawns in 2 minutes.");
  // Overwrites the alert so that a repeat would show. If the next tick raised it again, this text
  // would be gone.
  hub.note("something else");
  hub.tick();
  EXPECT_EQ(hub.last_note()->text, "something else");
  // The timers follow the own server on every tick: a record of another server is hidden,
  // records of an unknown server are not.
  hub.on_event(PlayerInfo{ME, "Sena", true, 1005}, T0 + 1);
  // The tick is what hands the own server to the timers; the PlayerInfo alone is not relied on
  // here.
  hub.tick();
  EXPECT_EQ(hub.timers().server(), 1005);
  hub.on_event(BossMap{1010, 0, {{101004, false, t0_ms + 100'000}}}, T0 + 2);
  // Two rows of unknown server plus the one just filed under 1005.
  EXPECT_EQ(hub.state().timers.size(), 3u);
  hub.on_event(PlayerInfo{ME, "Sena", true, 1006}, T0 + 3);
  hub.tick();
  const auto rows = hub.state().timers;
  // After the change to server 1006 the 1005 record is hidden. The two others remain in order of
  // return, 150 s before 900 s.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 101002);
  EXPECT_EQ(rows[1].id, 101003);
}

TEST_F(HubTest, OwnBuffsCastsAndCooldownsReachTheBuffView) {
  Hub hub = make(false);
  hub.on_event(PlayerInfo{ME, "Sena", true, 2001}, T0);
  // The server clock runs 5000 s ahead of the capture clock.
  const uint64_t server_ms = static_cast<uint64_t>(T0 * 1000) + 5'000'000;
  // Teaches the hub the offset between the two clocks. Without it a buff ending at server_ms +
  // 25000 would seem to have 5000 s more than it has.
  hub.on_event(Tick{server_ms}, T0);
  // Two instances, 1 and 2, of the same buff on the own character. They become one row with 2
  // stacks, whose remaining time follows the later end.
  hub.on_event(
      BuffApplied{ME, 1, 1000001, 30000, int64_t(server_ms) + 20000, ME, std::nullopt, false}, T0);
  hub.on_event(
      BuffApplied{ME, 2, 1000001, 30000, int64_t(server_ms) + 25000, ME, std::nullopt, false}, T0);
  // On another character, so it must not turn up among the own buffs.
  hub.on_event(
      BuffApplied{ALLY, 3, 1000002, 30000, int64_t(server_ms) + 25000, ME, std::nullopt, false},
      T0);
  hub.on_event(Cast{ME, SLASH, 12000}, T0 + 1);
  // Corrects the running cooldown: 4 s left at T0 + 2 means ready at T0 + 6, instead of T0 + 13 as
  // the cast said. The total of 12 s stays.
  hub.on_event(CooldownUpdate{{{SLASH, 4000}}}, T0 + 2);
  // Moves the hub's time to T0 + 5, from which both remaining times are measured: the buff has 25
  // - 5 = 20 s left, the cooldown 6 - 5 = 1 s.
  hub.on_event(hit(ME, MOB_E, 10), T0 + 5);
  Json buffs = hub.state().to_json()["buffs"];
  ASSERT_EQ(buffs["buffs"].size(), 1u);
  EXPECT_EQ(buffs["buffs"][0]["stacks"], 2);
  EXPECT_DOUBLE_EQ(buffs["buffs"][0]["left"].get<double>(), 20.0);
  ASSERT_EQ(buffs["cooldowns"].size(), 1u);
  EXPECT_DOUBLE_EQ(buffs["cooldowns"][0]["left"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(buffs["cooldowns"][0]["total"].get<double>(), 12.0);
  // Removal goes by instance id. Taking away both instances empties the row.
  hub.on_event(BuffRemoved{ME, {1, 2}}, T0 + 6);
  EXPECT_TRUE(hub.state().buffs.buffs.empty());
}

TEST_F(HubTest, StatRowsMapAndZoneLabel) {
  Hub hub = make(false);
  EXPECT_EQ(hub.zone_label(), "Open world");
  hub.on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
  hub.on_event(StatSheet{{{1, 10}, {2, 20}}}, T0);
  // A hint is merged into the sheet: stat 2 goes from 20 to 25, stat 3 is added and stat 1 stays.
  // The empty hint below changes nothing.
  hub.on_event(SelfHint{ME, {{2, 25}, {3, 30}}}, T0);
  hub.on_event(SelfHint{ALLY, {{4, 40}}}, T0);  // someone else's
  hub.on_event(SelfHint{ME, {}}, T0);
  EXPECT_EQ(hub.stat_rows(), (StatRows{{1, 10}, {2, 25}, {3, 30}}));
  // A full sheet replaces the rows instead of merging, so nothing of the earlier three may be
  // left.
  hub.on_event(StatSheet{{{9, 90}}}, T0);
  EXPECT_EQ(hub.stat_rows(), (StatRows{{9, 90}}));

  // Takes the first dungeon in the game data, whichever it is, so the case doesn't depend on a
  // particular id. The check below must pass before the iterator is read.
  auto dungeon = dungeons().begin();
  ASSERT_NE(dungeon, dungeons().end());
  hub.on_event(MapLoad{dungeon->first}, T0 + 1);
  EXPECT_EQ(hub.map_id(), dungeon->first);
  EXPECT_EQ(hub.zone_label(), dungeon_name(dungeon->first).value());
  hub.on_event(MapLoad{424242}, T0 + 2);  // no dungeon
  EXPECT_EQ(hub.zone_label(), "Open world");
}

// --- clock -----------------------------------------------------------------------------------

TEST_F(HubTest, ReplayClockFollowsTheRecordingLiveClockTheWall) {
  Hub replay = make(false);
  Hub live = make(true);
  // Far from the wall, so the two sources of time can't be mistaken for each other.
  const double last_week = T0 - 7 * 86400;
  for (Hub* h : {&replay, &live}) {
    h->on_event(Tick{1}, last_week);
    h->on_event(Tick{2}, last_week + 2.5);
    h->note("n");
    h->alert("a");
  }
  // The time of the newest event, not of the first one nor of the clock.
  EXPECT_EQ(replay.now(), last_week + 2.5);
  EXPECT_EQ(replay.last_note(), (Stamped{last_week + 2.5, "n"}));
  EXPECT_EQ(replay.last_alert(), (Stamped{last_week + 2.5, "a"}));
  EXPECT_EQ(replay.state().now, last_week + 2.5);

  EXPECT_EQ(live.now(), tc.wall());
  EXPECT_EQ(live.last_note(), (Stamped{tc.wall(), "n"}));
  // Moves the wall with no event in between; a live hub must follow it at once.
  tc.fake->set_wall(tc.wall() + 10);
  EXPECT_EQ(live.now(), tc.wall());
  EXPECT_EQ(live.state().now, tc.wall());
}

// --- own server --------------------------------------------------------------------------------

TEST_F(HubTest, OwnServerFromKillNoticesAndOwnMessages) {
  Hub hub = make(false);
  EXPECT_EQ(hub.servers().server(), 0);
  hub.on_event(PlayerInfo{ME, "Sena", true, 0}, T0);  // no server id: not taken
  EXPECT_EQ(hub.servers().server(), 0);
  // A notice about somebody else's kill, by default with a name that isn't the own character's.
  // Each one counts as a vote for its server.
  auto kill = [&](int64_t server, std::string name = "Other") {
    hub.on_event(Kill{MOB_E, ALLY, SLASH, server, std::move(name)}, T0);
  };
  kill(1500);
  kill(1234);
  kill(1234);
  kill(1500);
  EXPECT_EQ(hub.servers().server(), 1500);  // a tie goes to the server counted first
  // Breaks the tie of two each: 1234 now has three votes against two.
  kill(1234);
  // None of these is a usable server id, so none is counted; 999 and 3000 lie just outside the
  // range.
  for (int64_t outside : {999, 3000, 0, -1}) kill(outside);
  kill(1800, "");
  // The tally keeps the order in which servers were first heard, not numeric order or order of
  // votes. A notice without a name counts too, hence the one vote for 1800.
  EXPECT_EQ(hub.servers().kills(),
            (std::vector<std::pair<int64_t, int64_t>>{{1500, 2}, {1234, 3}, {1800, 1}}));
  EXPECT_EQ(hub.servers().server(), 1234);

  hub.on_event(PlayerInfo{ME, "Sena", true, 2001}, T0);
  // Own information beats the tally, although 1234 leads it with three votes.
  EXPECT_EQ(hub.servers().server(), 2001);
  // A kill notice by the own character names the own server; outside the range it does not.
  kill(2999, "Sena");
  EXPECT_EQ(hub.servers().server(), 2999);
  kill(3000, "Sena");
  EXPECT_EQ(hub.servers().server(), 2999);
  // The two notices by the own character were not votes: the tally still has its three servers.
  EXPECT_EQ(hub.servers().kills().size(), 3u);
}

TEST_F(HubTest, OwnServerFromAnotherPlayersInfoIsNotTaken) {
  Hub hub = make(false);
  hub.on_event(PlayerInfo{ALLY, "Kaan", false, 1002}, T0);
  EXPECT_EQ(hub.servers().server(), 0);
  // Own kill before the own entity is known counts like anyone else's.
  hub.on_event(Kill{MOB_E, ME, SLASH, 1003, "Sena"}, T0);
  EXPECT_EQ(hub.servers().server(), 1003);
  EXPECT_EQ(hub.servers().kills().size(), 1u);
}

// --- tick thread -------------------------------------------------------------------------------

TEST_F(HubTest, TickThreadWaitsHalfASecondFirstAndSurvivesAFailingTick) {
  Hub hub = make(true);
  int ticks = 0;
  // Has to come before start(), since the very first wait already reads the counter.
  tc.ticks = &ticks;
  std::vector<double> tick_times;
  hub.set_tick_listener([&](double now) {
    ++ticks;
    tick_times.push_back(now);
    // Thrown after the tick has been counted and timed, so the failing tick shows up in both; a
    // third one can follow only if the thread outlives the exception.
    if (ticks == 2) throw std::runtime_error("boom");
  });
  hub.start();
  ASSERT_TRUE(tc.fake->wait_for_sleeps(1));
  // Begins in the first wait. Each round ends a wait, lets one tick run and returns once the next
  // wait has begun, so three rounds give three ticks and leave the thread in its fourth wait.
  for (size_t n = 2; n <= 4; ++n) tc.release_and_wait_for(n);
  // After this the thread has ended, so the counters, the times and the log can be read without a
  // lock.
  hub.stop();

  // Every wait is half a second, and no tick came before the first one ran out.
  EXPECT_EQ(tc.fake->sleeps(), (std::vector<double>{0.5, 0.5, 0.5, 0.5}));
  EXPECT_EQ(tc.ticks_before_wait, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ticks, 3);  // the stop ended the fourth wait without a tick
  // The live hub passes the wall time to the listener: it began at T0 + 3600 and each wait added
  // half a second.
  EXPECT_EQ(tick_times, (std::vector<double>{T0 + 3600.5, T0 + 3601.0, T0 + 3601.5}));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Merkez hatası: std::runtime_error: boom");
}

TEST_F(HubTest, StopWithoutStartAndRestart) {
  Hub hub = make(true);
  // Allowed with no thread running, and it must not keep a later start() from working.
  hub.stop();
  int ticks = 0;
  hub.set_tick_listener([&](double) { ++ticks; });
  hub.start();
  hub.start();  // already running: no second thread
  ASSERT_TRUE(tc.fake->wait_for_sleeps(1));
  tc.release_and_wait_for(2);
  hub.stop();
  EXPECT_EQ(ticks, 1);
  // One wait before the tick and one after it. A second thread would have added waits of its own.
  EXPECT_EQ(tc.fake->sleeps().size(), 2u);
}

// --- state -------------------------------------------------------------------------------------

TEST_F(HubTest, StateJsonHasExactlyItsKeysInOrder) {
  Hub hub = make(false);
  hub.on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
  hub.on_event(Spawn{MOB_E, MOB, 1000, 1000}, T0);
  hub.on_event(hit(ME, MOB_E, 300), T0 + 1);
  hub.on_event(Gauges{MOB_E, 250, 1000}, T0 + 2);
  Json j = hub.state().to_json();
  std::vector<std::string> keys;
  // Collects the keys in the order the object gives them, so the comparison covers order as well
  // as presence.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"fight", "record", "lag", "timers", "buffs", "now",
                                            "target_hp"}));
  EXPECT_EQ(j["fight"]["total"], 300);
  EXPECT_TRUE(j["record"].is_null());
  EXPECT_TRUE(j["lag"].contains("ping"));
  EXPECT_EQ(j["timers"], Json::array());
  EXPECT_EQ(j["buffs"], (Json{{"buffs", Json::array()}, {"cooldowns", Json::array()}}));
  EXPECT_EQ(j["now"], T0 + 2);
  // 250 of 1000 hit points. It can be given because the gauges belong to the target of the running
  // fight.
  EXPECT_EQ(j["target_hp"], 0.25);
}

TEST_F(HubTest, AreaStateWithoutAFightStillHasLagTimersAndBuffs) {
  Hub hub = make(false);
  hub.on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
  hub.on_event(Spawn{MOB_E, MOB, 1000, 1000}, T0);
  hub.on_event(hit(ME, MOB_E, 300), T0 + 1);
  hub.on_event(Gauges{MOB_E, 250, 1000}, T0 + 2);
  EXPECT_TRUE(hub.state(View::area_total()).fight);
  // The fight before it no longer belongs to the area, so the area view has nothing to show.
  hub.on_event(ZoneChange{}, T0 + 30);  // a new, empty area
  HubState area = hub.state(View::area_total(), Metric::HPS);
  EXPECT_FALSE(area.fight);
  EXPECT_FALSE(area.record);
  EXPECT_FALSE(area.target_hp);
  Json j = area.to_json();
  // A part that is absent is written as null and its key stays, so readers of the JSON find the
  // same keys with or without a fight.
  EXPECT_TRUE(j["fight"].is_null());
  EXPECT_TRUE(j["target_hp"].is_null());
  EXPECT_TRUE(j["lag"].is_object());
  EXPECT_EQ(j["lag"]["color"], std::string(LAG_GREY));
  EXPECT_TRUE(j["timers"].is_array());
  EXPECT_TRUE(j["buffs"].contains("cooldowns"));
}

TEST_F(HubTest, TargetHpNeedsAKnownFightAndGauges) {
  Hub hub = make(false);
  EXPECT_FALSE(hub.target_hp(std::nullopt));
  hub.on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
  // Both hit point values are 0, so there is no maximum to divide by until the gauges arrive.
  hub.on_event(Spawn{MOB_E, MOB, 0, 0}, T0);
  hub.on_event(hit(ME, MOB_E, 300), T0 + 1);
  auto snap = hub.meter().snapshot();
  ASSERT_TRUE(snap);
  EXPECT_FALSE(hub.target_hp(snap));  // no maximum known
  hub.on_event(Gauges{MOB_E, 600, 800}, T0 + 2);
  // 600 / 800. The snapshot is older than the gauges, so the hit points are looked up in the hub
  // at the time of the call and not taken from the snapshot.
  EXPECT_EQ(hub.target_hp(snap), 0.75);
  auto gone = snap;
  gone->fid = -7;  // a fight no longer in the list
  EXPECT_FALSE(hub.target_hp(gone));
  auto area = hub.meter().area_snapshot();
  ASSERT_TRUE(area);
  EXPECT_FALSE(hub.target_hp(area));  // area totals have no fight id
}

// --- settings and options ----------------------------------------------------------------------

TEST_F(HubTest, BindSettingsInsertsMissingSectionsAndKeepsPresentOnes) {
  Settings settings;
  // Filled before binding, as a stored document would be. The text entry among the watched buffs
  // is there to be skipped when the list is read.
  settings.change([](Json& doc) {
    doc["party"] = Json{{"enabled", true}, {"region", "kr"}};
    doc["watched_buffs"] = Json::array({1000001, "x", 1000003});
  });
  Hub hub = make(false);
  hub.set_watched_buffs({5});  // before binding: private, not in the document
  EXPECT_EQ(hub.watched_buffs(), (std::vector<int64_t>{5}));
  hub.bind_settings(settings);

  Json doc = settings.snapshot();
  // The notifier's, the presence's and the clip saver's sections are made; a section of another
  // component stays as it was; none is made for an owner that is absent.
  EXPECT_EQ(doc["notify"], Json::object());
  EXPECT_EQ(doc["discord"], (Json{{"enabled", false}, {"client_id", ""}}));
  EXPECT_EQ(doc["party"], (Json{{"enabled", true}, {"region", "kr"}}));
  EXPECT_EQ(doc["obs"], (Json{{"enabled", false},
                              {"host", "127.0.0.1"},
                              {"port", 4455},
                              {"password", ""},
                              {"on_kill", true},
                              {"on_record", true}}));
  // The document's list has replaced the private {5}, and the entry that is no number is left out.
  EXPECT_EQ(hub.watched_buffs(), (std::vector<int64_t>{1000001, 1000003}));

  // A missing section is inserted with its default.
  Settings fresh;
  Hub other = make(false);
  other.bind_settings(fresh);
  EXPECT_EQ(fresh.snapshot()["watched_buffs"], Json::array());

  // Once bound, setting the list writes it to the document.
  hub.set_watched_buffs({1000002});
  EXPECT_EQ(settings.snapshot()["watched_buffs"], Json::array({1000002}));
  // A change made by a window to the document is seen by the hub.
  settings.section("watched_buffs").replace(Json::array({7, 8}));
  EXPECT_EQ(hub.watched_buffs(), (std::vector<int64_t>{7, 8}));
}

TEST_F(HubTest, OptionsStartFromTheDefaultsAndTakeKnownStoredValues) {
  Hub silent(dir_, {}, false, false, tc.clock());
  EXPECT_FALSE(silent.switches().flag("voice"));
  EXPECT_TRUE(silent.switches().flag("auto_card"));
  EXPECT_EQ(silent.switches().number("low_hp_pct"), 30);
  // Values for known names are taken over. The unknown "foo" is dropped and isn't kept in the
  // stored options.
  silent.switches().take(Json{{"low_hp_pct", 45}, {"foo", true}, {"voice", true}});
  EXPECT_EQ(silent.switches().number("low_hp_pct"), 45);
  EXPECT_TRUE(silent.switches().flag("voice"));
  EXPECT_FALSE(silent.switches().get().contains("foo"));
  silent.switches().set("mech_alerts", false);
  EXPECT_FALSE(silent.switches().flag("mech_alerts"));
  // Asking for a name that doesn't exist gives false and doesn't throw.
  EXPECT_FALSE(silent.switches().flag("missing"));
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST_F(HubTest, ReportExportNeedsAFightAndWritesIntoTheReportFolder) {
  Hub hub = make(false);
  // With no fight, the failure comes back as a text in the result and not as an exception.
  report_page::Written none = hub.export_report(nullptr, false);
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.error, "No fight data");
  // The expected text depends on the machine: where no browser is found, that is reported before
  // the missing data.
  EXPECT_EQ(hub.make_card(std::nullopt).error,
            find_browser() ? std::string(cards::NO_CARD_DATA) : std::string(cards::NO_BROWSER));
  // A card that could not be made must not leave an empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(hub.card_dir()));

  // These stamps are small numbers, not times near T0; a replay takes its time from the events, so
  // any base will do.
  hub.on_event(PlayerInfo{10, "Aras", true, 1001}, 1000);
  Hit h;
  h.actor = 10;
  h.target = 500;
  h.skill = 11020000;
  h.damage = 1200;
  hub.on_event(h, 1000.5);
  report_page::Written w = hub.export_report(nullptr, false);
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(hub.report_dir(), dir_ / "raporlar");
  EXPECT_EQ(hub.card_dir(), dir_ / "kartlar");
  EXPECT_EQ(w.path.parent_path(), dir_ / "raporlar");
  const std::string page = test::slurp(w.path);
  EXPECT_NE(page.find("Aras"), std::string::npos);
  // The own analysis is part of it: the own character is known.
  EXPECT_NE(page.find(t("rp_mine")), std::string::npos);
}

}  // namespace
}  // namespace vantrel
