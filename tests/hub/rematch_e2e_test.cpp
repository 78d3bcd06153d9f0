// A synthesized dungeon with the same boss killed twice, replayed into a hub that ticks on the
// recording's time: one history line per kill, one record, and the second, faster kill announced
// as a new record by note, voice and chat.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "combat/gamedata.hpp"
#include "fakes/chat_service.hpp"
#include "hub/app.hpp"
#include "platform/fake/clock.hpp"
#include "platform/sound.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "support/files.hpp"
#include "synth/scenario.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr int64_t QUEEN = 2900002;

// "12,345": whole units with comma thousands.
std::string commas(double v) {
  // nearbyint rounds halves to even in the default mode, so 2.5 gives 2 where llround alone would
  // give 3; llround then only converts.
  std::string d = std::to_string(std::llround(std::nearbyint(v)));
  // Working from the right keeps the remaining positions valid: 1234567 becomes 1234,567 and then
  // 1,234,567. Stopping above 0 keeps a comma from the front of 123456.
  for (int i = static_cast<int>(d.size()) - 3; i > 0; i -= 3)
    d = d.substr(0, i) + "," + d.substr(i);
  return d;
}

TEST(RematchReplay, TheFasterSecondKillIsOneNewRecordAnnouncedWithBothDps) {
  set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
  set_lang("en");
  const fs::path dir = test::make_temp_dir("rematch");
  fakes::FakeChatService chat;
  set_ca_bundle(chat.ca_file().string());
  // A program that exits at once with success, so voice lines run their course without a sound.
  set_wav_player("/bin/true");

  const synth::Capture cap = synth::build_scenario("rematch", 1);
  const fs::path pcap = dir / "rematch.pcap";
  synth::write_capture(cap, pcap.string(), {});
  const std::string self = cap.players.front().name;

  // These stand outside the hub's block because the speech listener refers to them for as long as
  // the hub lives.
  std::mutex mu;
  std::vector<std::string> spoken;
  std::vector<Stamped> notes;
  {
    Hub hub(dir, LogFn{}, /*live=*/false, /*voice=*/true, std::make_shared<FakeClock>());
    Settings settings;
    settings.change([&](Json& doc) {
      doc["notify"] = {{"tg_token", chat.bot_token()}, {"tg_chat", "42"}};
    });
    hub.bind_settings(settings);
    hub.notifier().set_telegram_base(chat.telegram_base());
    hub.set_speech_listener([&](const std::string& text, const std::string&) {
      std::lock_guard lock(mu);
      spoken.push_back(text);
    });
    // The tick thread, on the recording's time.
    double next_tick = 0;
    auto tick_until = [&](double ts) {
      // Zero means no event has come yet; the first one only sets when ticking begins. After that
      // the ticks that fell due are made up one by one: with half-second ticks, events at 100.0
      // and 101.2 give ticks for 100.5 and 101.0 before the second event is handled.
      if (next_tick == 0) next_tick = ts + TICK_SEC;
      while (ts >= next_tick) {
        hub.tick();
        // last_note keeps returning the same note on later ticks, so one equal to the last kept is
        // skipped.
        if (auto n = hub.last_note(); n && (notes.empty() || !(notes.back() == *n)))
          notes.push_back(*n);
        next_tick += TICK_SEC;
      }
    };
    Pipeline pipeline([&](const Event& e, double ts) {
      tick_until(ts);
      hub.on_event(e, ts);
    });
    {
      auto reader = read_pcap(pcap.string());
      PcapPacket pkt;
      while (reader.next(pkt)) pipeline.process(pkt.data, pkt.ts);
    }
    // No further event will bring the clock forward, so this gives the hub a tick in which to
    // handle the last kill.
    tick_until(hub.now() + TICK_SEC);

    // The two kills as the meter saw them.
    std::vector<FightSnapshot> kills;
    {
      // Held over the whole walk so that the list of fights cannot change under the loop.
      auto guard = hub.meter().lock();
      for (const auto& f : hub.meter().fights())
        if (auto s = hub.meter().snapshot(f.get()); s && s->boss && s->killed) kills.push_back(*s);
    }
    ASSERT_EQ(kills.size(), 2u);
    const SnapshotRow* first = kills[0].mine();
    const SnapshotRow* second = kills[1].mine();
    ASSERT_TRUE(first && second);
    EXPECT_LT(kills[1].duration, kills[0].duration);
    // The rest of the test rests on this: without a higher DPS the second kill would be no record.
    ASSERT_GT(second->dps, first->dps);

    const std::vector<HistoryRow> rows = hub.history().rows();
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i].char_name, self);
      EXPECT_EQ(rows[i].npc, QUEEN);
      EXPECT_EQ(rows[i].boss, "Queen Seliphra");
      // Rows come oldest first, with the DPS rounded by round1, so the meter's value must be
      // rounded the same way.
      EXPECT_EQ(rows[i].dps, round1((i ? second : first)->dps));
      EXPECT_TRUE(rows[i].killed);
      // The party leaves out the own character.
      EXPECT_EQ(rows[i].party.size(), cap.players.size() - 1);
    }

    const Json records = Json::parse(test::slurp(dir / "rekorlar.json"));
    // Records are keyed by character and NPC, so the second kill replaces the first one's entry
    // instead of adding another.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[self + "|" + std::to_string(QUEEN)]["dps"], round1(second->dps));

    // A record note for each kill (the first one is the first record), the second after the
    // second kill.
    std::vector<double> record_notes;
    for (const Stamped& n : notes)
      if (n.text == "▲ New record: Queen Seliphra") record_notes.push_back(n.at);
    ASSERT_EQ(record_notes.size(), 2u);
    EXPECT_GE(record_notes[1], kills[1].start + kills[1].duration);

    // Only the second kill is spoken: the first set a record but had no earlier one to beat.
    EXPECT_EQ(spoken,
              std::vector<std::string>{"New record! " + Hub::say_number(second->dps) + " DPS."});

    // Cards and messages are worked off apart from the ticks, so both queues must be empty before
    // the calls are counted.
    EXPECT_TRUE(hub.wait_jobs());
    EXPECT_TRUE(hub.notifier().wait_idle());
    std::vector<std::string> sent;
    size_t photos = 0;
    for (const auto& c : chat.calls()) {
      sent.push_back(c.text);
      if (c.text.starts_with("⚔️")) {
        // Each kill goes with its result card.
        EXPECT_EQ(c.call, "sendPhoto") << c.text;
        ASSERT_TRUE(c.file) << c.text;
        EXPECT_TRUE(c.file->data.starts_with("\x89PNG\r\n\x1a\n")) << c.text;
        ++photos;
      } else {
        EXPECT_EQ(c.call, "sendMessage") << c.text;
      }
    }
    EXPECT_EQ(photos, 2u);
    size_t cards = 0;
    for (const auto& e : fs::directory_iterator(dir / "kartlar"))
      cards += e.path().extension() == ".png";
    EXPECT_EQ(cards, 2u);
    // The order in which the messages arrive is not part of the test, so both lists are sorted
    // before comparing.
    std::sort(sent.begin(), sent.end());
    auto kill_text = [&](const FightSnapshot& k) {
      return "⚔️ Queen Seliphra killed · " +
             std::to_string(static_cast<long long>(std::nearbyint(k.duration))) + " s · your DPS " +
             commas(k.mine()->dps);
    };
    // The old DPS comes from the stored record and is thus rounded twice: 1235.46 is kept as
    // 1235.5 and shown as 1,236, where rounding once would give 1,235.
    std::vector<std::string> want = {kill_text(kills[0]), kill_text(kills[1]),
                                     "🏆 New record! Queen Seliphra: " + commas(second->dps) +
                                         " DPS (was " + commas(round1(first->dps)) + ")"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sent, want);
  }

  // Reset only after the block above has destroyed the hub, which may use these settings and the
  // folder until then.
  set_wav_player("");
  set_ca_bundle("");
  set_lang("tr");
  set_data_dir(std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
