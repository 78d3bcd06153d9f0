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
#include "synth/scenario.hpp"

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
    std::error_code ec;
    std::filesystem::remove(path_, ec);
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
    hub_.emplace(std::filesystem::temp_directory_path(), LogFn{}, false, false,
                 std::make_shared<FakeClock>(2e9, 0.0));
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

}  // namespace
}  // namespace vantrel
