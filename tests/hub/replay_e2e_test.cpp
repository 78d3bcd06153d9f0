// Synthesized captures replayed into a hub, checked against what the synthesizer put in.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "synth/scenario.hpp"
#include "trackers/bosses.hpp"

namespace vantrel {
namespace {

struct Replayed {
  synth::Capture cap;
  Json truth;
  double now = 0;
};

class HubReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(std::filesystem::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("en");
  }
  void TearDown() override {
    hub_.reset();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    set_lang("tr");
    set_data_dir(std::nullopt);
  }

  Hub& run(const std::string& scenario, Replayed& out) {
    out.cap = synth::build_scenario(scenario, 1);
    out.truth = synth::truth_json(out.cap, fmt_);
    path_ = (std::filesystem::temp_directory_path() /
             ("hub_e2e_" + std::to_string(::getpid()) + "_" + scenario + ".pcap"))
                .string();
    synth::write_capture(out.cap, path_, fmt_);
    hub_.reset();
    if (root_.empty()) root_ = test::make_temp_dir("hub-e2e");
    hub_.emplace(root_, LogFn{}, false, false, std::make_shared<FakeClock>(2e9, 0.0));
    Pipeline pipeline(
        [&](const Event& e, double ts) { hub_->on_event(e, ts); }, nullptr,
        [&](const FlowKey& k, double ts, bool d, bool l) { hub_->on_segment(k, ts, d, l); });
    {
      auto reader = read_pcap(path_);
      PcapPacket pkt;
      while (reader.next(pkt)) pipeline.process(pkt.data, pkt.ts);
    }
    // A test may run several scenarios: each file goes as soon as it has been read.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    out.now = hub_->now();
    return *hub_;
  }

  // Pauses of payload data the lag monitor must report: per TCP direction the pipeline takes
  // (every port but web servers'), a gap of at least GAP_SEC after more than WARMUP_SEGMENTS
  // data segments, settled by `now`.
  std::vector<double> expected_stalls(const synth::Capture& c, double now) const {
    std::map<std::pair<int, bool>, std::pair<double, int>> flows;  // -> (last data, segments)
    std::vector<double> at;
    for (const synth::Packet& p : c.packets) {
      if (!p.tcp || p.sport == 80 || p.sport == 443) continue;
      EXPECT_GE(p.conn, 0) << "TCP noise outside the connections";
      const double ts = synth::read_time(fmt_, p.t_ns);
      auto [it, fresh] = flows.try_emplace({p.conn, p.s2c}, ts, 0);
      if (p.len == 0) continue;
      auto& [last, n] = it->second;
      ++n;
      if (n > WARMUP_SEGMENTS && ts - last >= GAP_SEC - 1e-6 && now - ts >= SETTLE_SEC)
        at.push_back(last);
      last = ts;
    }
    std::sort(at.begin(), at.end());
    return at;
  }

  synth::FileFormat fmt_{};
  std::string path_;
  std::filesystem::path root_;  // the hub's data folder
  std::optional<Hub> hub_;
};

TEST_F(HubReplay, StallsAreThePausesOfTheRecordingWithTheLossBlamedOnTheLine) {
  for (const char* scenario : {"faults", "raid"}) {
    SCOPED_TRACE(scenario);
    Replayed r;
    Hub& hub = run(scenario, r);
    LagStatus status = hub.state().lag;
    LagHistory h = hub.lag().history(r.now, 1e9);
    std::vector<double> got;
    for (const StallEvent& e : h.stalls) got.push_back(e.at);
    std::sort(got.begin(), got.end());
    std::vector<double> want = expected_stalls(r.cap, r.now);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6);
    // A stall that spans an injected hole is the player's line.
    for (const Json& f : r.truth["faults"]) {
      if (f["kind"] != "hole") continue;
      const double t = f["t"].get<double>();
      for (const StallEvent& e : h.stalls) {
        if (e.at <= t && t <= e.at + e.gap) {
          EXPECT_EQ(e.cause, "lag_mine");
        }
      }
    }
    EXPECT_LE(status.events.size(), 10u);
  }
}

TEST_F(HubReplay, RaidDeathRecapAndFinalState) {
  Replayed r;
  Hub& hub = run("raid", r);
  const Json& events = r.truth["events"];
  EXPECT_EQ(r.now, events.back()["t"].get<double>());

  // The player death of the raid and the damage the truth says the player took before it.
  std::map<int64_t, bool> players;
  for (const Json& p : r.truth["players"]) players[p["entity"].get<int64_t>()] = true;
  std::optional<int64_t> victim;
  double at = 0;
  for (const Json& e : events)
    if (e["type"] == "Death" && players.count(e["entity"].get<int64_t>())) {
      victim = e["entity"].get<int64_t>();
      at = e["t"].get<double>();
    }
  ASSERT_TRUE(victim) << "the raid has a player death";
  int64_t total = 0;
  for (const Json& e : events) {
    const bool hit = e["type"] == "Hit";
    const bool dot = e["type"] == "Periodic" && !e["heal"].get<bool>();
    if (!hit && !dot) continue;
    // Hits from players on players are the healers' direct heals, never damage taken.
    if (e["target"] != *victim || players.count(e["actor"].get<int64_t>())) continue;
    const double t = e["t"].get<double>();
    if (t < at - RECAP_SEC || t > at + RECAP_AFTER) continue;
    total += e[hit ? "damage" : "amount"].get<int64_t>();
  }
  std::optional<DeathReport> recap;
  for (const DeathReport& d : hub.analysis().deaths())
    if (d.entity == *victim) recap = d;
  ASSERT_TRUE(recap);
  EXPECT_EQ(recap->at, at);
  EXPECT_EQ(recap->total, total);
  EXPECT_EQ(recap->killer.has_value(), total > 0);
  EXPECT_EQ(recap->rows.empty(), total == 0);

  // The ping is the round trip of the last echo put in (older clock form, readable anywhere).
  const Json* last_ping = nullptr;
  for (const Json& e : events)
    if (e["type"] == "Ping") last_ping = &e;
  ASSERT_TRUE(last_ping);
  const double rtt =
      (*last_ping)["t"].get<double>() * 1000.0 -
      static_cast<double>((*last_ping)["client_sent"].get<int64_t>() - DOTNET_EPOCH_MS);
  const LagStatus lag = hub.lag().status(r.now);
  ASSERT_TRUE(lag.ping_raw);
  EXPECT_NEAR(*lag.ping_raw, rtt, 1e-3);
  EXPECT_GE(*lag.ping_raw, 25.0);
  EXPECT_LT(*lag.ping_raw, 46.0);

  // Own server from the own character's message; the final state is the boss kill.
  int64_t own_server = 0;
  for (const Json& p : r.truth["players"])
    if (p["self"].get<bool>()) own_server = p["server"].get<int64_t>();
  EXPECT_EQ(hub.servers().server(), own_server);
  Json state = hub.state().to_json();
  ASSERT_TRUE(state["fight"].is_object());
  EXPECT_TRUE(state["fight"]["boss"].get<bool>());
  EXPECT_TRUE(state["fight"]["killed"].get<bool>());
  EXPECT_EQ(state["now"], r.now);
  EXPECT_TRUE(hub.map_id());
}

// The field boss scenario: the map readings, the kill and the spawn give the count-down list and
// its store; the buffs and cooldowns still running at the end give the buff view.
TEST_F(HubReplay, FieldBossTimersAndOwnBuffs) {
  Replayed r;
  Hub& hub = run("fieldboss", r);
  const Json& events = r.truth["events"];
  const double now = r.now;
  const int64_t now_ms = static_cast<int64_t>(now * 1000);

  // What the truth says about each field boss, in the order the state first holds it.
  struct Known {
    int64_t id;
    bool up;
    int64_t time_ms;  // came up or returns
    int64_t map;
  };
  std::vector<Known> known;
  auto put = [&](Known k) {
    for (Known& o : known)
      if (o.id == k.id) return void(o = k);
    known.push_back(k);
  };
  auto find = [&](int64_t id) -> Known* {
    for (Known& o : known)
      if (o.id == id) return &o;
    return nullptr;
  };
  std::map<int64_t, int64_t> npc_of;  // entity -> NPC code
  int maps = 0;
  for (const Json& e : events) {
    const double t = e["t"].get<double>();
    if (e["type"] == "BossMap") {
      if (e["header"] != 0) continue;
      ++maps;
      for (const Json& b : e["bosses"])
        if (field_boss_by_world(b["world_id"].get<int64_t>()))
          put({b["world_id"].get<int64_t>(), b["up"].get<bool>(), b["time_ms"].get<int64_t>(),
               e["map_id"].get<int64_t>()});
    } else if (e["type"] == "Spawn") {
      npc_of[e["entity"].get<int64_t>()] = e["npc"].get<int64_t>();
      const FieldBoss* fb = field_boss_by_npc(e["npc"].get<int64_t>());
      if (!fb) continue;
      Known* cur = find(fb->world_id);
      if (!cur || !cur->up)
        put({fb->world_id, true, static_cast<int64_t>(t * 1000), cur ? cur->map : 0});
    } else if (e["type"] == "Death") {
      const auto it = npc_of.find(e["entity"].get<int64_t>());
      const FieldBoss* fb = it == npc_of.end() ? nullptr : field_boss_by_npc(it->second);
      if (!fb) continue;
      Known* cur = find(fb->world_id);
      put({fb->world_id, false, 0, cur ? cur->map : 0});
    }
  }
  ASSERT_EQ(maps, 2) << "two map readings with header 0";
  const Known* killed = find(101001);
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->up) << "the scenario kills the boss it fights";

  // Up rows first in state order, then the rest by time left; unknown returns and returns more
  // than 900 s past are not listed.
  std::vector<Json> want_up, want_dead;
  for (const Known& k : known) {
    Json row{{"id", k.id}, {"name", boss_name(k.id)}};
    const double left = static_cast<double>(k.time_ms - now_ms) / 1000;
    if (k.up) {
      row["up"] = true;
      row["in"] = 0;
      row["since"] =
          k.time_ms ? Json((now * 1000 - static_cast<double>(k.time_ms)) / 1000) : Json(nullptr);
    } else if (k.time_ms == 0 || left < -900) {
      continue;
    } else {
      row["up"] = left <= 0;
      row["in"] = std::max(0.0, left);
      row["since"] = left <= 0 ? Json(-left) : Json(nullptr);
    }
    row["map"] = std::string(map_label(k.map));
    (row["up"].get<bool>() ? want_up : want_dead).push_back(row);
  }
  std::stable_sort(want_dead.begin(), want_dead.end(), [](const Json& a, const Json& b) {
    return a["in"].get<double>() < b["in"].get<double>();
  });
  want_up.insert(want_up.end(), want_dead.begin(), want_dead.end());
  ASSERT_GE(want_up.size(), 4u);

  const Json state = hub.state().to_json();
  const Json& timers = state["timers"];
  ASSERT_EQ(timers.size(), want_up.size()) << timers.dump();
  for (size_t i = 0; i < timers.size(); ++i) {
    SCOPED_TRACE(want_up[i].dump());
    EXPECT_EQ(timers[i]["id"], want_up[i]["id"]);
    EXPECT_EQ(timers[i]["name"], want_up[i]["name"]);
    EXPECT_EQ(timers[i]["up"], want_up[i]["up"]);
    EXPECT_NEAR(timers[i]["in"].get<double>(), want_up[i]["in"].get<double>(), 1e-3);
    EXPECT_EQ(timers[i]["since"].is_null(), want_up[i]["since"].is_null());
    if (!want_up[i]["since"].is_null()) {
      EXPECT_NEAR(timers[i]["since"].get<double>(), want_up[i]["since"].get<double>(), 1e-3);
    }
    EXPECT_EQ(timers[i]["map"], want_up[i]["map"]);
  }

  // The store holds every known boss in its layout, and a restart lists the same.
  const auto file = root_ / "zamanlayicilar.json";
  const Json stored = Json::parse(test::slurp(file));
  ASSERT_EQ(stored.size(), known.size());
  for (const Known& k : known) {
    SCOPED_TRACE(k.id);
    const Json& rec = stored.at(std::to_string(k.id));
    std::vector<std::string> keys;
    for (const auto& [key, v] : rec.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"up", "time_ms", "seen_ms", "map", "server"}));
    EXPECT_EQ(rec["up"], k.up);
    EXPECT_EQ(rec["time_ms"], k.time_ms);
    EXPECT_EQ(rec["map"], k.map);
    EXPECT_EQ(rec["server"], hub.servers().server());
  }
  BossTimers restarted(file);
  EXPECT_EQ(to_json(restarted.upcoming(now)), timers);

  // The boss returning within five minutes alerts once, as a note.
  hub.tick();
  const Json* soon = nullptr;
  for (const Json& row : timers)
    if (!row["up"].get<bool>() && row["in"].get<double>() <= 300) soon = &row;
  ASSERT_TRUE(soon);
  const auto mins = std::max<int64_t>(1, std::llrint((*soon)["in"].get<double>() / 60));
  ASSERT_TRUE(hub.last_note());
  EXPECT_EQ(hub.last_note()->text,
            mins == 1 ? t("v_boss_soon_1", {{"name", (*soon)["name"].get<std::string>()}})
                      : t("v_boss_soon", {{"name", (*soon)["name"].get<std::string>()},
                                          {"mins", std::to_string(mins)}}));

  // Own buffs still running: every stack counted, time left from the arrival and the length.
  int64_t me = 0;
  for (const Json& p : r.truth["players"])
    if (p["self"].get<bool>()) me = p["entity"].get<int64_t>();
  struct Inst {
    int64_t abnormal;
    double end;
  };
  std::map<int64_t, Inst> live;                      // instance -> buff
  std::map<int64_t, std::pair<double, double>> cds;  // skill key -> (end, total)
  for (const Json& e : events) {
    const double t = e["t"].get<double>();
    if (e["type"] == "BuffApplied" && e["entity"] == me) {
      if (e["length_ms"].is_null() || e["end_ms"].is_null())
        live.erase(e["instance"].get<int64_t>());
      else
        live[e["instance"].get<int64_t>()] = {e["abnormal"].get<int64_t>(),
                                              t + e["length_ms"].get<double>() / 1000};
    } else if (e["type"] == "BuffRemoved" && e["entity"] == me) {
      for (const Json& i : e["instances"]) live.erase(i.get<int64_t>());
    } else if (e["type"] == "Cast" && e["actor"] == me && e["cooldown_ms"] >= 1500) {
      const double total = e["cooldown_ms"].get<double>() / 1000;
      cds[skill_key(e["skill"].get<int64_t>())] = {t + total, total};
    } else if (e["type"] == "CooldownUpdate") {
      for (const Json& item : e["items"]) {
        const int64_t key = skill_key(item[0].get<int64_t>());
        const double ms = item[1].get<double>();
        // Nothing reads the view during the replay, so ended entries are still in the table.
        auto it = cds.find(key);
        if (ms <= 0)
          cds.erase(key);
        else if (it != cds.end())
          it->second.first = t + ms / 1000;
        else if (ms >= 1500)
          cds[key] = {t + ms / 1000, ms / 1000};
      }
    }
  }
  std::map<int64_t, std::pair<int64_t, double>> groups;  // buff id -> (stacks, longest left)
  for (const auto& [instance, b] : live) {
    if (b.end <= now) continue;
    auto& [stacks, left] = groups[b.abnormal];
    ++stacks;
    left = std::max(left, b.end - now);
  }
  ASSERT_EQ(groups.size(), 2u);
  const Json& buffs = state["buffs"]["buffs"];
  ASSERT_EQ(buffs.size(), groups.size());
  for (const Json& row : buffs) {
    SCOPED_TRACE(row.dump());
    const auto it = groups.find(row["id"].get<int64_t>());
    ASSERT_NE(it, groups.end());
    EXPECT_EQ(row["stacks"], it->second.first);
    // The end comes through the server clock: the packets' delays stay well under 0.1 s.
    EXPECT_NEAR(row["left"].get<double>(), it->second.second, 0.1);
    EXPECT_EQ(row["name"], buff_info(it->first).name);
  }
  EXPECT_TRUE(
      std::any_of(buffs.begin(), buffs.end(), [](const Json& b) { return b["stacks"] == 3; }));

  const Json& cooldowns = state["buffs"]["cooldowns"];
  size_t running = 0;
  for (const auto& [key, c] : cds) running += c.first > now;
  ASSERT_EQ(cooldowns.size(), std::min<size_t>(running, BUFF_VIEW_LIMIT));
  for (const Json& row : cooldowns) {
    SCOPED_TRACE(row.dump());
    const auto it = cds.find(row["id"].get<int64_t>());
    ASSERT_NE(it, cds.end());
    EXPECT_NEAR(row["left"].get<double>(), it->second.first - now, 1e-6);
    EXPECT_DOUBLE_EQ(row["total"].get<double>(), it->second.second);
  }
  EXPECT_TRUE(std::any_of(cooldowns.begin(), cooldowns.end(),
                          [](const Json& c) { return c["total"] == 90.0; }));
}

}  // namespace
}  // namespace vantrel
