// What the hub does when fights end and on each tick: history, records and their announcements,
// the kill and death notifications, and the hit point, under-attack and buff alerts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "combat/gamedata.hpp"
#include "fakes/chat_service.hpp"
#include "hub/app.hpp"
#include "platform/fake/clock.hpp"
#include "platform/sound.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Drives a Hub with hand-made combat events stamped around T0 and checks what it leaves behind:
// history and record files, cards, notes, alerts, spoken phrases and messages at a fake chat
// service. A test calls make() for a fresh hub, feeds events directly or through fight(), then
// calls tick(), where finished fights are closed and most alerts are raised. The hub's log and
// speech callbacks fill lists guarded by one mutex, and sent() waits for background jobs before
// reading the chat service. Language, data folder, sound player and CA bundle are process-wide, so
// the fixture sets them before each test and puts them back afterwards.
constexpr double T0 = 1'768'075'200.0;
constexpr int64_t ME = 100, ALLY = 101;
// The events carry only these numbers, and names and boss status are looked up in the data folder.
// The ids must therefore stay in step with that data: BOSS has to resolve to BOSS_NAME, and MOB to
// something that is not a boss.
constexpr int64_t BOSS = 2900001, MOB = 2200001;
constexpr const char* BOSS_NAME = "Vorath the Ironclad";
constexpr int64_t SLASH = 11020000;  // Gladiator
constexpr int64_t ZAP = 15010000;    // Sorcerer
constexpr int64_t FOCUS = 1000001;   // "Battle Focus"

// The skill decides which class the actor is taken for, so the default makes the own character a
// Gladiator and ZAP makes the ally a Sorcerer. Fields not set here keep the defaults of Hit.
Hit hit(int64_t actor, int64_t target, int64_t damage, int64_t skill = SLASH) {
  Hit h;
  h.actor = actor;
  h.target = target;
  h.skill = skill;
  h.damage = damage;
  return h;
}

// A file that does not exist gives an empty list, so callers can poll the player's list before
// anything has been played.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class Completion : public ::testing::Test {
 protected:
  // Some tests call TearDown() and SetUp() again inside a loop to get an empty folder for each
  // case. Everything a case can change on disk or in the process-wide settings has to be set here;
  // clock_, chat_ and settings_ are members and carry over.
  void SetUp() override {
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("en");
    dir_ = test::make_temp_dir("completion");
    set_ca_bundle(chat_.ca_file().string());
    // The sound device: notes every file it plays.
    const fs::path player = dir_ / "player";
    // The script copies a warning sound before it appends the path to the list, so once a line
    // shows up in plays() the copy it belongs to has been written. Only files with the warning's
    // name are copied; speech files are just listed.
    std::ofstream(player) << "#!/bin/sh\ncase \"$1\" in *vantrel-uyari-*) cat \"$1\" > '"
                          << (dir_ / "uyari.wav").string() << "' ;; esac\necho \"$1\" >> '"
                          << plays().string() << "'\n";
    fs::permissions(player, fs::perms::owner_all);
    set_wav_player(player.string());
  }
  // The hub goes first. Its callbacks use mu_, log_ and spoken_, which are declared after hub_ and
  // would be destroyed before it, and its jobs still use the folder and the player that the next
  // lines take away.
  void TearDown() override {
    hub_.reset();
    set_wav_player("");
    set_ca_bundle("");
    set_lang("tr");
    set_data_dir(std::nullopt);
    fs::remove_all(dir_);
  }

  // A hub on the data folder, bound to settings whose notifications go to the fake's bot.
  Hub& make(bool live, Json events = Json::object()) {
    {
      std::lock_guard lock(mu_);
      log_.clear();
      spoken_.clear();
    }
    // The chat service keeps its calls for the whole test, also across cases in a loop.
    // Remembering the count here lets sent() return only what this hub sent.
    calls_seen_ = chat_.calls().size();
    // Replaces any earlier hub, so references returned by a previous make() are dead after this.
    // The fourth argument gives the hub its speaker; with false, speaker() is null.
    hub_.emplace(
        dir_,
        [this](std::string_view l) {
          std::lock_guard lock(mu_);
          log_.emplace_back(l);
        },
        live, true, clock_);
    settings_.change([&](Json& doc) {
      doc["notify"] = {{"tg_token", chat_.bot_token()}, {"tg_chat", "42"}, {"events", events}};
    });
    hub_->bind_settings(settings_);
    hub_->notifier().set_telegram_base(chat_.telegram_base());
    // The listener gets the text itself, so tests can check what was said without waiting for
    // audio to be made and played.
    hub_->set_speech_listener([this](const std::string& text, const std::string&) {
      std::lock_guard lock(mu_);
      spoken_.push_back(text);
    });
    // Both players are introduced before any fight. The name given here is the one under which
    // history rows and records are stored, so "Sena" has to match in the tests that submit a
    // record beforehand.
    hub_->on_event(PlayerInfo{ME, "Sena", true, 1001}, T0 - 10);
    hub_->on_event(PlayerInfo{ALLY, "Kaan", false, 1001}, T0 - 10);
    return *hub_;
  }

  // The own character and a Sorcerer ally against `entity` from t for `dur` seconds.
  void fight(int64_t entity, int64_t npc, double t, double dur, int64_t mine, bool kill) {
    Hub& h = *hub_;
    h.on_event(Spawn{entity, npc, 10'000'000, 10'000'000}, t - 1);
    h.on_event(hit(ME, entity, mine / 2), t);
    h.on_event(hit(ALLY, entity, 1000, ZAP), t + dur / 2);
    h.on_event(hit(ME, entity, mine - mine / 2), t + dur);
    if (kill) h.on_event(Death{entity}, t + dur);
  }

  // Texts that reached the chat service, sorted: the sends run side by side.
  std::vector<std::string> sent() {
    EXPECT_TRUE(hub_->wait_jobs());  // a kill is told once its card is made
    EXPECT_TRUE(hub_->notifier().wait_idle());
    std::vector<std::string> out;
    const auto calls = chat_.calls();
    for (size_t i = calls_seen_; i < calls.size(); ++i) out.push_back(calls[i].text);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Returns a copy made under the lock, because the hub's callback may append while a test is
  // still comparing.
  std::vector<std::string> spoken() {
    std::lock_guard lock(mu_);
    return spoken_;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  fs::path plays() const { return dir_ / "plays"; }

  fakes::FakeChatService chat_;
  fs::path dir_;
  // Starts at T0 on the wall clock, the same base as the event times. Hubs made with live set are
  // driven by moving this clock; the others are driven by event times or by advancing the meter.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(T0, 5000.0);
  Settings settings_;
  std::optional<Hub> hub_;
  std::mutex mu_;
  std::vector<std::string> log_, spoken_;
  size_t calls_seen_ = 0;
};

TEST_F(Completion, AFinishedBossFightFeedsHistoryRecordsAndAnnouncements) {
  const std::string kill20 = "⚔️ Vorath the Ironclad killed · 20 s · your DPS 12,000";
  struct Case {
    const char* name;
    std::optional<double> stored;  // the record before the fight
    double dur;
    int64_t mine;
    int64_t npc;
    bool kill;
    size_t history;
    std::optional<double> record;  // after
    std::optional<std::string> note;
    std::vector<std::string> spoken;
    std::vector<std::string> sent;  // sorted
    std::optional<RecordInfo> info;
  };
  const std::string new_record = std::string("▲ New record: ") + BOSS_NAME;
  // The cases vary one thing at a time around a 20 s kill at 12,000 DPS. A first record is noted
  // but neither spoken nor sent; only beating a stored one is. A boss fight of 4 s is too short
  // for history and records although the kill is still told, and a boss that got away counts for
  // both without a kill message.
  const std::vector<Case> cases = {
      {"first kill",
       std::nullopt,
       20,
       240'000,
       BOSS,
       true,
       1,
       12000,
       new_record,
       {},
       {kill20},
       RecordInfo{12000, false}},
      {"a beaten record",
       10000,
       20,
       240'000,
       BOSS,
       true,
       1,
       12000,
       new_record,
       {"New record! 12 thousand DPS."},
       {kill20, "🏆 New record! Vorath the Ironclad: 12,000 DPS (was 10,000)"},
       RecordInfo{10000, true}},
      {"no record",
       15000.5,
       20,
       240'000,
       BOSS,
       true,
       1,
       15000.5,
       std::nullopt,
       {},
       {kill20},
       RecordInfo{15000.5, false}},
      {"a 4 s boss fight",
       std::nullopt,
       4,
       48'000,
       BOSS,
       true,
       0,
       std::nullopt,
       std::nullopt,
       {},
       {"⚔️ Vorath the Ironclad killed · 4 s · your DPS 12,000"},
       std::nullopt},
      {"a boss that got away",
       std::nullopt,
       20,
       240'000,
       BOSS,
       false,
       1,
       12000,
       new_record,
       {},
       {},
       RecordInfo{12000, false}},
      {"no boss",
       std::nullopt,
       20,
       240'000,
       MOB,
       true,
       0,
       std::nullopt,
       std::nullopt,
       {},
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs empty history and record files, so the fixture is rebuilt by hand. The last
    // case is cleaned up by the test framework's own TearDown().
    TearDown();
    SetUp();
    Hub& hub = make(false);
    // Stored before the fight, so that the fight has something to beat or to miss.
    if (c.stored) hub.records().submit("Sena", BOSS, BOSS_NAME, *c.stored, 1, 60, true);
    fight(500, c.npc, T0, c.dur, c.mine, c.kill);
    hub.tick();
    if (!c.kill) {
      // Still the current fight: finished once it has been idle for the fight's idle time.
      EXPECT_TRUE(History(hub.root() / "dovus_gecmisi.jsonl").rows().empty());
      // No further event comes to carry time forward, so the meter is moved half a second past the
      // idle limit by hand.
      hub.meter().advance(T0 + c.dur + FIGHT_IDLE + 0.5);
      hub.tick();
    }
    hub.tick();  // a fight is finished once

    // Read back from disk through a new History rather than from the hub, so this also proves that
    // the row was written.
    const std::vector<HistoryRow> rows = History(hub.root() / "dovus_gecmisi.jsonl").rows();
    ASSERT_EQ(rows.size(), c.history);
    if (!rows.empty()) {
      EXPECT_EQ(rows[0].char_name, "Sena");
      EXPECT_EQ(rows[0].npc, BOSS);
      EXPECT_EQ(rows[0].boss, BOSS_NAME);
      EXPECT_EQ(rows[0].dps, 12000);
      EXPECT_EQ(rows[0].total, 240'000);
      EXPECT_EQ(rows[0].dur, 20);
      EXPECT_EQ(rows[0].killed, c.kill);
      EXPECT_EQ(rows[0].t, T0);
      EXPECT_EQ(rows[0].cls, "Gladiator");
      // The party holds the others only: the ally with 1,000 damage in 20 s, which is 50 DPS. The
      // own character is in the row's own fields.
      EXPECT_EQ(rows[0].party, (std::vector<PartyEntry>{{"Sorcerer", 50}}));
    }
    // Loaded afresh from the file for the same reason as the history.
    const std::optional<RecordEntry> best =
        Records(hub.root() / "rekorlar.json").best("Sena", BOSS);
    ASSERT_EQ(best.has_value(), c.record.has_value());
    if (best) {
      EXPECT_EQ(best->dps, *c.record);
    }
    EXPECT_EQ(hub.last_note() ? std::optional(hub.last_note()->text) : std::nullopt, c.note);
    EXPECT_EQ(spoken(), c.spoken);
    EXPECT_EQ(sent(), c.sent);
    // A boss kill makes its card in the card folder (the kill above went with it).
    std::vector<std::string> made;
    for (const std::string& l : log())
      if (l.starts_with("Kart: ")) made.push_back(l.substr(6));
    ASSERT_EQ(made.size(), c.kill && c.npc == BOSS ? 1u : 0u);
    if (!made.empty()) {
      EXPECT_EQ(fs::path(made[0]).parent_path(), fs::absolute(hub.card_dir()));
      EXPECT_TRUE(fs::is_regular_file(made[0]));
    }

    // The fight is over by now, so it is taken from the list of fights. For a beaten record the
    // info still gives the old best, 10,000, with live_new set, although the file already holds
    // 12,000.
    const auto snap = hub.meter().snapshot(hub.meter().fights().back().get());
    const std::optional<RecordInfo> info = hub.record_info(snap);
    ASSERT_EQ(info.has_value(), c.info.has_value());
    if (info) {
      EXPECT_EQ(info->best, c.info->best);
      EXPECT_EQ(info->live_new, c.info->live_new);
    }
    EXPECT_EQ(hub.state().record.has_value(), c.info.has_value());
  }
}

TEST_F(Completion, KillCardsAreMadeOneAtATimeAndTheNewestWaitingKillKeepsItsCard) {
  Hub& hub = make(false);
  // Each fight has its own entity and starts 20 s after the last one ended, so they stay three
  // fights. All reach 12,000 DPS: the first sets the record and the others only equal it, so no
  // record message joins the three kill messages.
  for (int i = 0; i < 3; ++i) fight(500 + i, BOSS, T0 + 40.0 * i, 20, 240'000, true);
  hub.tick();  // all three finish together: the first is drawn, the third waits, the second not
  hub.tick();
  const std::string kill = "⚔️ Vorath the Ironclad killed · 20 s · your DPS 12,000";
  EXPECT_EQ(sent(), std::vector<std::string>(3, kill));
  size_t photos = 0;
  for (size_t i = calls_seen_; i < chat_.calls().size(); ++i)
    photos += chat_.calls()[i].call == "sendPhoto";
  EXPECT_EQ(photos, 2u);
  size_t made = 0;
  for (const std::string& l : log()) made += l.starts_with("Kart: ");
  EXPECT_EQ(made, 2u);
}

TEST_F(Completion, AKillWhoseCardFailsIsStillToldWithoutAPicture) {
  Hub& hub = make(false);
  // Copied into a string at once, because the pointer from getenv may no longer be valid after
  // setenv.
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  fs::create_directories(dir_ / "empty");
  setenv("PATH", (dir_ / "empty").c_str(), 1);  // no browser to draw it
  fight(500, BOSS, T0, 20, 240'000, true);
  hub.tick();
  hub.tick();
  // The card job has to finish while PATH still points at the empty folder. If PATH were restored
  // first, the job might find a browser after all.
  EXPECT_TRUE(hub.wait_jobs());
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(sent(), std::vector<std::string>{
                        "⚔️ Vorath the Ironclad killed · 20 s · your DPS 12,000"});
  for (size_t i = calls_seen_; i < chat_.calls().size(); ++i)
    EXPECT_EQ(chat_.calls()[i].call, "sendMessage");
  const auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Kart oluşturulamadı: " + std::string(cards::NO_BROWSER)),
            lines.end());
  // Holds when the card folder was never made as well as when it is there but empty.
  EXPECT_FALSE(fs::exists(hub.card_dir()) && !fs::is_empty(hub.card_dir()));
}

TEST_F(Completion, ARecordVoiceCanBeSwitchedOffAndAVoicelessHubSaysNothing) {
  Hub& hub = make(false);
  hub.switches().set("record_voice", false);
  // A lower stored record makes this a beaten one, the case that would otherwise be spoken.
  hub.records().submit("Sena", BOSS, BOSS_NAME, 10000, 1, 60, true);
  fight(500, BOSS, T0, 20, 240'000, true);
  hub.tick();
  EXPECT_TRUE(spoken().empty());
  EXPECT_EQ(sent().size(), 2u);  // the record and the kill still go out

  Hub silent(dir_ / "sessiz", LogFn{}, false, false, clock_);
  EXPECT_EQ(silent.speaker(), nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "sessiz" / "ses_onbellek"));
  ASSERT_NE(hub.speaker(), nullptr);
  EXPECT_TRUE(fs::is_directory(hub.root() / "ses_onbellek"));
}

TEST_F(Completion, TheSpeakerOfTheHubSpeaksWithTheRealScript) {
  Hub& hub = make(false);
  hub.say("Low health!");
  ASSERT_TRUE(hub.speaker()->wait_idle(60));
  // The cache name depends on the text and the language, so the language here must be the one
  // SetUp() chose.
  const fs::path wav = hub.root() / "ses_onbellek" / Speaker::cache_name("Low health!", "en");
  EXPECT_TRUE(fs::exists(wav)) << "the speech script beside the build was not found";
  EXPECT_EQ(lines_of(plays()), std::vector<std::string>{wav.string()});
  hub.switches().set("voice", false);
  // A different text from the first, so if it were spoken with the voice off it would show up as a
  // second entry.
  hub.say("Canın düşük!");
  EXPECT_EQ(spoken(), std::vector<std::string>{"Low health!"});
}

TEST_F(Completion, ABossAlertIsSpokenNotedAndSentOnce) {
  // Boss map times are in milliseconds. The spawn lies 150 s ahead, which is announced as 2
  // minutes.
  const int64_t t0_ms = static_cast<int64_t>(T0 * 1000);
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    TearDown();
    SetUp();
    Hub& hub = make(false, Json{{"boss_soon", on}});
    hub.on_event(BossMap{1010, 0, {{101002, false, t0_ms + 150'000}}}, T0);
    hub.tick();
    // The second tick must not announce the same spawn again. Switching the event off stops only
    // the message; the note and the speech stay.
    hub.tick();
    const std::string text = "Rotten Kutar spawns in 2 minutes.";
    EXPECT_EQ(hub.last_note()->text, text);
    EXPECT_EQ(spoken(), std::vector<std::string>{text});
    EXPECT_EQ(sent(), on ? std::vector<std::string>{text} : std::vector<std::string>{});
  }
}

TEST_F(Completion, SpokenNumbers) {
  struct Case {
    double x;
    const char* tr;
    const char* en;
  };
  // Values below 1,000 are spoken as plain digits, so 999.5 becomes "1000" and not "1 thousand".
  // Thousands are rounded to whole ones with halves going to even: 12.5 gives 12, while 13.5 gives
  // 14. Millions keep one decimal, written with a comma in Turkish.
  const Case cases[] = {
      {999, "999", "999"},
      {999.5, "1000", "1000"},  // halves to even
      {12'300, "12 bin", "12 thousand"},
      {12'500, "12 bin", "12 thousand"},
      {13'500, "14 bin", "14 thousand"},
      {2'500'000, "2,5 milyon", "2.5 million"},
      {12'340'000, "12,3 milyon", "12.3 million"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    set_lang("tr");
    EXPECT_EQ(Hub::say_number(c.x), c.tr);
    set_lang("en");
    EXPECT_EQ(Hub::say_number(c.x), c.en);
  }
}

TEST_F(Completion, TheOwnDeathIsNotedKeptForItsWindowAndSentWhenSwitchedOn) {
  for (bool death_on : {false, true}) {
    SCOPED_TRACE(death_on);
    TearDown();
    SetUp();
    Hub& hub = make(false, death_on ? Json{{"death", true}} : Json::object());
    hub.on_event(Spawn{500, BOSS, 1000, 1000}, T0 - 1);
    hub.on_event(hit(ME, 500, 100), T0);
    hub.on_event(hit(500, ME, 1500), T0 + 1);
    hub.on_event(hit(500, ME, 1000), T0 + 2);
    // The death is noted while its event is handled, so no tick is needed. The two hits add up to
    // 2,500: the note uses the spoken form, where 2.5 goes to the even 2 thousand, and the message
    // gives the full number.
    hub.on_event(Death{ME}, T0 + 2);
    ASSERT_TRUE(hub.last_note());
    EXPECT_EQ(hub.last_note()->text, "You died — Vorath the Ironclad (2 thousand damage in 10 s)");
    const std::optional<DeathReport> pending = hub.take_pending_death();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->total, 2500);
    // Taking the report removes it, so it is handed out once.
    EXPECT_FALSE(hub.take_pending_death());
    EXPECT_EQ(sent(), death_on ? std::vector<std::string>{"💀 You died — killer: Vorath the "
                                                          "Ironclad · last 10 s: 2,500 damage"}
                               : std::vector<std::string>{});
  }
  // Goes on with the hub of the last loop pass. With the popup off, a new death leaves no report
  // to take.
  hub_->switches().set("death_popup", false);
  hub_->on_event(hit(500, ME, 700), T0 + 20);
  hub_->on_event(Death{ME}, T0 + 21);
  EXPECT_FALSE(hub_->take_pending_death());
}

TEST_F(Completion, LowHitPointsAlertOncePerDip) {
  Hub& hub = make(false);
  struct Step {
    int pct;
    bool alert;
  };
  // An alert comes at 30% or less and then stays quiet until the hit points have recovered far
  // enough: 45 is not enough, so 28 is silent, but 60 is, so the next 25 alerts. Zero gives no
  // alert and does not use one up, so the 30 after it still alerts.
  const Step steps[] = {{25, true}, {20, false}, {45, false}, {28, false}, {60, false},
                        {25, true}, {60, false}, {0, false},  {30, true}};
  double t = T0;
  size_t alerts = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pct);
    t += 1;
    hub.on_event(Gauges{ME, s.pct * 100, 10000}, t);
    hub.tick();
    if (s.alert) {
      ++alerts;
      ASSERT_TRUE(hub.last_alert());
      EXPECT_EQ(hub.last_alert()->at, t);
      EXPECT_EQ(hub.last_alert()->text, "HP " + std::to_string(s.pct) + "%");
    }
    EXPECT_EQ(spoken().size(), alerts);
  }
  for (const auto& s : spoken()) EXPECT_EQ(s, "Low health!");
  hub.switches().set("low_hp", false);
  // 60% arms the alert again, so the drop to 10% would be spoken if the switch were still on.
  hub.on_event(Gauges{ME, 6000, 10000}, t + 1);
  hub.on_event(Gauges{ME, 1000, 10000}, t + 2);
  hub.tick();
  EXPECT_EQ(spoken().size(), alerts);
}

TEST_F(Completion, UnderAttackWithTheGameBehindWarnsEveryTwentySeconds) {
  // clock_ is not reset between passes, so "background" has to come first: its warnings are
  // compared with times counted from T0.
  for (const char* mode : {"background", "foreground", "no check"}) {
    SCOPED_TRACE(mode);
    TearDown();
    SetUp();
    Hub& hub = make(true);
    const std::string m = mode;
    // The check is left unset in the "no check" pass, where no warning may come either.
    if (m != "no check") hub.set_foreground_check([m] { return m == "foreground"; });
    hub.on_event(Spawn{500, MOB, 1000, 1000}, clock_->wall());
    std::vector<double> warned;
    // One hit a second for 45 s, with a tick on each half second. The first tick after a hit is at
    // T0 + 0.5, and with 20 s between warnings the next ones fall at 20.5 and 40.5.
    for (int s = 0; s < 45; ++s) {
      hub.on_event(hit(500, ME, 10), clock_->wall());
      clock_->advance(0.5);
      hub.tick();
      // last_alert() keeps returning the same alert until a new one replaces it, so only a changed
      // time counts as another warning.
      if (hub.last_alert() && (warned.empty() || hub.last_alert()->at != warned.back()))
        warned.push_back(hub.last_alert()->at);
      clock_->advance(0.5);
      hub.tick();
    }
    if (m == "background") {
      ASSERT_EQ(warned.size(), 3u);
      EXPECT_EQ(warned[0], T0 + 0.5);
      EXPECT_EQ(warned[1], T0 + 20.5);
      EXPECT_EQ(warned[2], T0 + 40.5);
      EXPECT_EQ(hub.last_alert()->text, "You're under attack!");
      EXPECT_EQ(spoken(), std::vector<std::string>(3, "You are under attack"));
      // The warning sound went to the player, three times, besides the spoken warnings.
      auto warnings = [&] {
        const std::vector<std::string> played = lines_of(plays());
        return std::count_if(played.begin(), played.end(), [](const std::string& l) {
          return l.find("vantrel-uyari-") != std::string::npos;
        });
      };
      // This waits in real time, because the player is a separate process that the fake clock does
      // not move.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (warnings() < 3 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(warnings(), 3);
      EXPECT_TRUE(test::slurp(dir_ / "uyari.wav") == system_sound_wav(SystemSound::Exclamation));
    } else {
      EXPECT_TRUE(warned.empty());
    }
    // An attack that stopped is no longer one.
    clock_->advance(30);
    hub.tick();
  }
}

TEST_F(Completion, WithoutASoundPlayerTheWarningSaysUnavailableOnce) {
  set_wav_player("");
  const std::string path = std::getenv("PATH");
  // The test folder holds no sound program the hub could fall back on. The voice is switched off
  // below so that only the warning sound is tried.
  setenv("PATH", dir_.c_str(), 1);
  Hub& hub = make(true);
  hub.switches().set("voice", false);
  hub.set_foreground_check([] { return false; });
  hub.on_event(Spawn{500, MOB, 1000, 1000}, clock_->wall());
  for (int i = 0; i < 2; ++i) {
    hub.on_event(hit(500, ME, 10), clock_->wall());
    hub.tick();
    // One second past the cooldown, so the warning is due again and its sound fails more than
    // once, while the log may say so only once.
    clock_->advance(UNDER_ATTACK_COOLDOWN + 1);
    hub.on_event(hit(500, ME, 10), clock_->wall());
    hub.tick();
  }
  hub_.reset();  // waits for the sound jobs
  setenv("PATH", path.c_str(), 1);
  std::vector<std::string> unavailable;
  for (const auto& l : log())
    if (l.find("unavailable") != std::string::npos) unavailable.push_back(l);
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(unavailable[0].rfind("Uyarı sesi çalınamıyor: unavailable", 0), 0u) << unavailable[0];
}

TEST_F(Completion, AWatchedBuffEndingIsSpokenOncePerEnd) {
  Hub& hub = make(false);
  hub.set_watched_buffs({FOCUS});
  // Both buffs last 10 s from T0, but only FOCUS is watched. The steps below leave 3.5, 2.4, 1.9,
  // 1.4 and 0.4 s, and the warning must come once over all of them.
  hub.on_event(BuffApplied{ME, 1, FOCUS, 10'000, 999, ME, std::nullopt, false}, T0);
  hub.on_event(BuffApplied{ME, 2, 1000002, 10'000, 999, ME, std::nullopt, false}, T0);
  for (double at : {T0 + 6.5, T0 + 7.6, T0 + 8.1, T0 + 8.6, T0 + 9.6}) {
    hub.meter().advance(at);
    hub.tick();
  }
  EXPECT_EQ(spoken(), std::vector<std::string>{"Battle Focus ending"});
  // Refreshed: a new end, a new warning.
  hub.on_event(BuffApplied{ME, 3, FOCUS, 10'000, 999, ME, std::nullopt, false}, T0 + 9.7);
  // The refresh moves the end to T0 + 19.7, so these steps leave 2.7, 2.2 and 1.7 s.
  for (double at : {T0 + 17.0, T0 + 17.5, T0 + 18.0}) {
    hub.meter().advance(at);
    hub.tick();
  }
  EXPECT_EQ(spoken(), std::vector<std::string>(2, "Battle Focus ending"));
}

TEST_F(Completion, ClassRankComparesWithTheSameClassOnThisBossElseOnAll) {
  Hub& hub = make(false);
  History& h = hub.history();
  for (double d : {8000.0, 9000.0, 13000.0})
    h.add("Eski", BOSS, BOSS_NAME, d, 1, 60, true, T0 - 3600, "Gladiator");
  // The Cleric's own 100 DPS is no Gladiator sample, but the two Gladiators in the party are.
  // Together with the three rows above that makes five samples over all bosses.
  h.add("Eski", 2900002, "Queen", 100, 1, 60, true, T0 - 3600, "Cleric",
        {{"Gladiator", 11000}, {"Gladiator", 20000}});
  fight(500, BOSS, T0, 20, 240'000, false);  // 12,000 DPS, still running
  auto snap = hub.meter().snapshot();
  ASSERT_TRUE(snap);
  std::optional<ClassRank> cr = hub.class_rank(snap);
  ASSERT_TRUE(cr);
  // Only three samples are from this boss, so all bosses are used. 8,000, 9,000 and 11,000 lie
  // below 12,000, which is 3 of 5, or 0.6.
  EXPECT_EQ(*cr, (ClassRank{0.6, 5, RankScope::All, CharClass::GLADIATOR}));
  EXPECT_EQ(cr->to_json().dump(), R"({"pct":0.6,"n":5,"scope":"all","cls":"Gladiator"})");

  // Two more rows bring this boss to five samples, enough to be used alone. Four of them lie below
  // 12,000, which gives 0.8.
  for (double d : {1000.0, 2000.0})
    h.add("Eski", BOSS, BOSS_NAME, d, 1, 60, true, T0 - 60, "Gladiator");
  cr = hub.class_rank(snap);
  ASSERT_TRUE(cr);
  EXPECT_EQ(*cr, (ClassRank{0.8, 5, RankScope::Boss, CharClass::GLADIATOR}));

  // Its own history line (written when it ends) is left out: the samples stay the same.
  hub.meter().advance(T0 + 40);
  hub.tick();
  EXPECT_EQ(hub.class_rank(snap), cr);

  // Just under 5 s, so the same DPS gets no rank.
  FightSnapshot short_fight = *snap;
  short_fight.duration = 4.9;
  EXPECT_FALSE(hub.class_rank(short_fight));
  EXPECT_FALSE(hub.class_rank(std::nullopt));
}

TEST_F(Completion, OtherProgramsDownloadRateIsSmoothedOverTwoSecondSteps) {
  Hub& hub = make(true);
  hub.switches().set("under_attack", false);
  TrafficCounters c;
  std::mutex m;
  hub.set_traffic_source([&] {
    std::lock_guard lock(m);
    return c;
  });
  // Sets the totals the source will report, moves the clock and ticks once. The counters are
  // running totals, so the rate comes from the difference between two samples.
  auto at = [&](double dt, uint64_t rx, uint64_t game) {
    {
      std::lock_guard lock(m);
      c = {rx, game};
    }
    clock_->advance(dt);
    hub.tick();
    return hub.other_rate();
  };
  EXPECT_EQ(at(0, 1'000'000, 500'000), 0);  // the first sample is only the baseline
  EXPECT_EQ(at(1, 9'000'000, 500'000), 0);  // under two seconds: not looked at
  // (8 MB - 0.5 MB of the game) in 2 s, half of it into the average.
  EXPECT_EQ(at(1, 9'000'000, 1'000'000), 1'875'000);
  EXPECT_EQ(at(2, 9'000'000, 5'000'000), 937'500);  // more game than in all: counts as 0
  // 8 MB in 2 s is 4 MB/s. Half of that, 2,000,000, is added to half of the old average of
  // 937,500.
  EXPECT_EQ(at(2, 17'000'000, 5'000'000), 468'750 + 2'000'000);
  // A hub without a traffic source has nothing to measure and reports 0.
  EXPECT_EQ(Hub(dir_ / "b", LogFn{}, true, false, clock_).other_rate(), 0);
}

}  // namespace
}  // namespace vantrel
