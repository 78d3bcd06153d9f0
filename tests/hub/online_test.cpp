// The hub's part in the online services: error reports of its tick, the ranking row of a
// finished boss kill, the field boss maps and deaths it pools, and the servers it hears for the
// party lookup. The maker's service and the publisher's sites are the loopback stand-ins.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "combat/gamedata.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/publisher.hpp"
#include "hub/app.hpp"
#include "online/http.hpp"
#include "online/service.hpp"
#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "synth/scenario.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Distinct throw sites: each gives its own error signature.
[[gnu::noinline]] void fail_a() {
  // The path holds a user name. The report has to arrive with that part replaced by "~" and the
  // rest readable, which the first case checks.
  throw std::runtime_error("ayarlar okunamadı: /home/ayse/.config/vantrel/ayarlar.json");
}
// Kept out of line so that the compiler can't fold these small functions into the caller, where
// they would share one place of origin.
[[gnu::noinline]] void fail_b() { throw std::runtime_error("b"); }
[[gnu::noinline]] void fail_c() { throw std::runtime_error("c"); }
[[gnu::noinline]] void fail_d() { throw std::runtime_error("d"); }
// The same user name in a Windows path, so that both styles of home folder are checked.
[[gnu::noinline]] void fail_e() { throw std::runtime_error(R"(e C:\Users\ayse\AppData)"); }
[[gnu::noinline]] void fail_f() { throw std::runtime_error("f"); }

// Runs a live or replaying hub against the loopback services. The settings document, the data
// folder and the service belong to the fixture and outlast each hub, so a case can replace the hub
// and see what carries over, such as a sign-in.
class HubOnline : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("en");
    // The loopback service has a certificate of its own; without this bundle the HTTPS requests
    // would be refused.
    set_ca_bundle(service_.server().ca_file().string());
    // Before any hub: its reporters take the origin when they are built.
    ASSERT_TRUE(set_site(service_.origin()));
    root_ = test::make_temp_dir("hub-online");
    service_.add_account("sena@example.com", "parola 1", "Sena");
  }
  void TearDown() override {
    // The hub goes first, while its site, its certificates and its folder are still in place for
    // whatever its background work has left to do.
    hub_.reset();
    set_site("");
    set_ca_bundle("");
    set_lang("tr");
    set_data_dir(std::nullopt);
    std::error_code ec;
    // Takes an error code, so a folder that can't be removed doesn't throw out of the teardown.
    fs::remove_all(root_, ec);
  }

  // Replaces the current hub, so references to the earlier one end here. BLOCK suits cases that
  // call tick() themselves; ADVANCE lets the tick thread run on with nobody moving the clock.
  Hub& make(bool live, FakeClock::Sleeps sleeps = FakeClock::Sleeps::BLOCK) {
    // Ends the old hub before its successor opens the same folder and settings.
    hub_.reset();
    clock_ = std::make_shared<FakeClock>(2e9, 1000.0, sleeps);
    hub_.emplace(
        root_,
        [this](std::string_view l) {
          std::lock_guard lock(mu_);
          log_.emplace_back(l);
        },
        live, false, clock_);
    // From here on the hub uses the shared document, so a sign-in or switch stored by an earlier
    // hub applies to this one.
    hub_->bind_settings(settings_);
    return *hub_;
  }

  // A synthesized capture fed through the pipeline into the hub; the truth it was made from.
  Json replay(const std::string& scenario) {
    synth::FileFormat format{};
    synth::Capture cap = synth::build_scenario(scenario, 1);
    Json truth = synth::truth_json(cap, format);
    const fs::path path = root_ / (scenario + ".pcap");
    synth::write_capture(cap, path.string(), format);
    // Wires the pipeline to the hub the way a capture needs it: decoded events go to on_event and
    // the bare segments to on_segment.
    Pipeline pipeline(
        [&](const Event& e, double ts) { hub_->on_event(e, ts); }, nullptr,
        [&](const FlowKey& k, double ts, bool d, bool l) { hub_->on_segment(k, ts, d, l); });
    auto reader = read_pcap(path.string());
    PcapPacket pkt;
    while (reader.next(pkt)) pipeline.process(pkt.data, pkt.ts);
    fs::remove(path);
    return truth;
  }

  // Returns a reference into truth, so the caller must keep that object alive while using it. A
  // capture without an own character throws instead of giving a null reference.
  static const Json& self_of(const Json& truth) {
    for (const Json& p : truth["players"])
      if (p["self"].get<bool>()) return p;
    throw std::runtime_error("no own character in the capture");
  }

  // Counts the attempts, refused ones included, whereas service_.fights() has just the accepted
  // rows. The sign-out case needs both to tell a refusal from no request at all.
  size_t ranking_calls() {
    size_t n = 0;
    for (const auto& r : service_.server().requests()) n += r.path == "/api/v1/fights";
    return n;
  }

  // A joined copy made under the lock, because other threads may still be logging.
  std::string log_text() {
    std::lock_guard lock(mu_);
    std::string s;
    for (const auto& l : log_) s += l + "\n";
    return s;
  }

  fakes::FakeMakerService service_;
  fs::path root_;
  Settings settings_;
  std::shared_ptr<FakeClock> clock_;
  std::optional<Hub> hub_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(HubOnline, ErrorsInTheTickAreReportedOnceEachScrubbedAndFiveAtMost) {
  Hub& hub = make(false, FakeClock::Sleeps::ADVANCE);
  // The same error three times, then five others: the first and four of the others leave.
  void (*const order[])() = {fail_a, fail_a, fail_a, fail_b, fail_c, fail_d, fail_e, fail_f};
  // Raised on the tick thread and polled by the test thread, hence atomic.
  std::atomic<size_t> ticks{0};
  hub.set_tick_listener([&](double) {
    const size_t n = ticks++;
    // The first eight ticks throw one error each; later ones pass quietly.
    if (n < std::size(order)) order[n]();
  });
  hub.start();
  // More than eight means the ninth tick has begun, so the eighth error has been caught and
  // handled before the hub is stopped.
  ASSERT_TRUE(test::eventually([&] { return ticks.load() > std::size(order); }));
  hub.stop();
  // Reports leave in the background, so the service's list is complete only after this.
  hub.crash().wait_idle();

  const auto crashes = service_.crashes();
  // Eight errors, six of them distinct; the two repeats of the first are dropped, and so is the
  // last distinct one, as it is over the limit of five.
  ASSERT_EQ(crashes.size(), 5u);
  std::vector<std::string> messages;
  for (const Json& c : crashes) {
    EXPECT_EQ(c["where"], "hub");
    EXPECT_EQ(c["kind"], "std::runtime_error");
    EXPECT_EQ(c["product"], "vantrel");
    EXPECT_EQ(c["frozen"], false);
    EXPECT_EQ(c.dump().find("ayse"), std::string::npos) << c.dump();
    messages.push_back(c["message"].get<std::string>());
  }
  // Sorted so that the comparison doesn't depend on the order of arrival.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"ayarlar okunamadı: /home/~/.config/vantrel/"
                                                "ayarlar.json",
                                                "b", "c", "d", R"(e C:\Users\~\AppData)"}));
  EXPECT_EQ(hub.crash().count(), 5);
  // Every error is still logged, the sixth distinct one too.
  const std::string log = log_text();
  EXPECT_NE(log.find("Merkez hatası: std::runtime_error: f"), std::string::npos);
  size_t logged = 0;
  // Counts the log lines by their prefix: eight, so neither the repeats nor the limit on reports
  // silences the log.
  for (size_t at = log.find("Merkez hatası"); at != std::string::npos;
       at = log.find("Merkez hatası", at + 1))
    ++logged;
  EXPECT_EQ(logged, std::size(order));
}

TEST_F(HubOnline, ErrorReportsSwitchedOffSendNothing) {
  // Set before the hub is made, so the switch is already in the document when the hub is bound to
  // it.
  settings_.root().set("crash_reports", false);
  Hub& hub = make(false, FakeClock::Sleeps::ADVANCE);
  std::atomic<size_t> ticks{0};
  hub.set_tick_listener([&](double) {
    if (ticks++ == 0) fail_b();
  });
  hub.start();
  // A second tick has begun, so the error of the first one has been dealt with. Stopping earlier
  // could make the empty list below prove nothing.
  ASSERT_TRUE(test::eventually([&] { return ticks.load() > 1; }));
  hub.stop();
  hub.crash().wait_idle();
  // The empty list alone could also mean that no error occurred; the log line checked next shows
  // that one did.
  EXPECT_TRUE(service_.crashes().empty());
  EXPECT_NE(log_text().find("Merkez hatası: std::runtime_error: b"), std::string::npos);
}

TEST_F(HubOnline, ASignedInReplayOfABossKillPostsOneRowAndA401SignsOut) {
  {
    Hub& hub = make(true);
    ASSERT_TRUE(hub.account().login("sena@example.com", "parola 1").ok);
    // Signing in is not enough, as the next case shows: the player must also have switched the
    // ranking on.
    settings_.root().set("ranking", true);
    const Json truth = replay("raid");
    const Json& me = self_of(truth);
    // A live hub takes its time from the wall, so the wall is set to 30 s after the last event;
    // the fight is then over when the tick looks at it.
    clock_->set_wall(truth["events"].back()["t"].get<double>() + 30);
    hub.tick();
    // The tick hands the row over and the sending runs in the background, so wait before reading
    // the service.
    hub.account().wait_idle();

    const auto fights = service_.fights();
    ASSERT_EQ(fights.size(), 1u);
    const Json& row = fights[0].row;
    std::vector<std::string> keys;
    for (auto& [k, v] : row.items()) keys.push_back(k);
    // The full list of fields in order. Anything added to what is sent about a player makes this
    // fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "char", "cls", "boss", "dps", "damage",
                                              "duration", "killed", "party", "at", "version"}));
    EXPECT_EQ(row["server"], me["server"]);
    EXPECT_EQ(row["char"], me["name"]);
    EXPECT_EQ(row["cls"], me["class"]);
    EXPECT_EQ(row["killed"], true);
    EXPECT_GE(row["duration"].get<double>(), MIN_DURATION);
    EXPECT_EQ(row["party"], truth["players"].size());
    EXPECT_EQ(hub.account().last_result(), "ok");
    // A later tick sends the same fight no second time.
    hub.tick();
    hub.account().wait_idle();
    EXPECT_EQ(service_.fights().size(), 1u);
    // The sign-in token must not appear in the log.
    EXPECT_EQ(log_text().find(fights[0].token), std::string::npos);
  }

  // The token stops being valid: the next kill is refused and signs out, the one after sends
  // nothing.
  service_.expire_tokens();
  for (int round = 0; round < 2; ++round) {
    Hub& hub = make(true);
    // The new hub takes the sign-in from the shared settings: present in round 0, gone in round 1
    // because the refusal removed it.
    ASSERT_EQ(hub.account().logged_in(), round == 0);
    const Json truth = replay("raid");
    clock_->set_wall(truth["events"].back()["t"].get<double>() + 30);
    hub.tick();
    hub.account().wait_idle();
    // One accepted call from the block above plus the refused one of round 0 makes 2. Round 1 must
    // not add a third.
    EXPECT_EQ(ranking_calls(), 2u) << round;  // the refused one, then none
    EXPECT_EQ(service_.fights().size(), 1u) << round;
    EXPECT_FALSE(hub.account().logged_in()) << round;
    // The sign-out also removes the stored section, so a restart doesn't bring the refused token
    // back.
    EXPECT_FALSE(settings_.root().contains("account")) << round;
    if (round == 0) {
      EXPECT_EQ(hub.account().last_result(), "expired");
    }
  }
}

TEST_F(HubOnline, ReplayWithoutLiveOrRankingSendsNoRow) {
  struct Case {
    const char* what;
    bool live, ranking;
  };
  // Each case leaves out one of the two conditions and keeps the other, so each is shown to be
  // needed alone.
  for (const Case c : {Case{"replay mode", false, true}, Case{"ranking off", true, false}}) {
    Hub& hub = make(c.live);
    ASSERT_TRUE(hub.account().login("sena@example.com", "parola 1").ok) << c.what;
    settings_.root().set("ranking", c.ranking);
    const Json truth = replay("raid");
    clock_->set_wall(truth["events"].back()["t"].get<double>() + 30);
    hub.tick();
    hub.account().wait_idle();
    EXPECT_TRUE(service_.fights().empty()) << c.what;
  }
}

TEST_F(HubOnline, FieldBossMapsAreReportedAndThePoolMergedIntoTheTimers) {
  Hub& hub = make(true);
  const Json truth = replay("fieldboss");
  const int64_t server = self_of(truth)["server"].get<int64_t>();
  ASSERT_EQ(hub.servers().server(), server);
  const Json* last_map = nullptr;
  int field_deaths = 0;
  // A Death names just an entity, so the kind has to be remembered from its Spawn.
  std::map<int64_t, int64_t> npc_of;
  for (const Json& e : truth["events"]) {
    // Overwritten at each match, so the last one stays. It points into truth, which isn't changed
    // while the pointer is in use.
    if (e["type"] == "BossMap" && e["header"] == 0) last_map = &e;
    if (e["type"] == "Spawn") npc_of[e["entity"].get<int64_t>()] = e["npc"].get<int64_t>();
    if (e["type"] == "Death") {
      auto it = npc_of.find(e["entity"].get<int64_t>());
      // Players and ordinary monsters die in the capture too; they must not be counted among the
      // shared kills.
      if (it != npc_of.end() && field_boss_by_npc(it->second)) ++field_deaths;
    }
  }
  ASSERT_TRUE(last_map);
  // A boss the pool knows and this player never saw.
  const int64_t pooled_id = 101002;
  ASSERT_TRUE(field_boss_by_world(pooled_id));
  const double end = truth["events"].back()["t"].get<double>();
  // Has to be in place before the tick that fetches the pool. The times here are whole seconds:
  // due 900 s after the end and observed at the end.
  service_.set_pooled(server, Json::array({{{"id", pooled_id},
                                            {"up", false},
                                            {"t", static_cast<int64_t>(end) + 900},
                                            {"observed", static_cast<int64_t>(end)},
                                            {"confirms", 2}}}));
  clock_->set_wall(end + 1);
  hub.tick();
  ASSERT_TRUE(hub.share().wait_idle());

  // Only the newest map waits; it carries the server, the map and its bosses, nothing else.
  const auto reports = service_.boss_reports();
  ASSERT_EQ(reports.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : reports[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "server", "map", "observedAt", "bosses"}));
  EXPECT_EQ(reports[0]["server"], server);
  EXPECT_EQ(reports[0]["map"], (*last_map)["map_id"]);
  EXPECT_EQ(reports[0]["bosses"].size(), (*last_map)["bosses"].size());
  EXPECT_EQ(service_.boss_kills().size(), static_cast<size_t>(field_deaths));
  bool merged = false;
  // The pooled time was cut to whole seconds, so the expected rest is computed the same way. With
  // an end of 100.4 it is 1000 - 101.4 = 898.6 s.
  for (const BossTimerRow& r : hub.timers().upcoming(end + 1))
    if (r.id == pooled_id)
      merged = !r.up &&
               std::abs(r.in - (static_cast<double>(static_cast<int64_t>(end) + 900) - (end + 1))) <
                   1e-3;
  EXPECT_TRUE(merged);

  // The same map again within five minutes is not sent again.
  replay("fieldboss");
  // Sixty seconds after the first tick, well inside the five minutes.
  clock_->set_wall(end + 61);
  hub.tick();
  ASSERT_TRUE(hub.share().wait_idle());
  EXPECT_EQ(service_.boss_reports().size(), 1u);
}

TEST_F(HubOnline, SharingOffOrReplayModeSendsNothing) {
  struct Case {
    const char* what;
    bool live, share;
  };
  for (const Case c : {Case{"replay mode", false, true}, Case{"sharing off", true, false}}) {
    // Stored before the hub is made, so the choice holds from its first event on.
    settings_.root().set("share_bosses", c.share);
    Hub& hub = make(c.live);
    const Json truth = replay("fieldboss");
    clock_->set_wall(truth["events"].back()["t"].get<double>() + 1);
    hub.tick();
    ASSERT_TRUE(hub.share().wait_idle());
    // Stricter than finding no reports: not even the pool may be asked for.
    EXPECT_EQ(service_.server().requests().size(), 0u) << c.what;
  }
}

TEST_F(HubOnline, TheServerOfAKillMessagePicksAmongSameNamedCharacters) {
  fakes::FakePublisher publisher;
  // Both sites' certificates, trusted together.
  std::ofstream(root_ / "ca.pem") << test::slurp(publisher.search().ca_file())
                                  << test::slurp(publisher.detail().ca_file());
  // Replaces the bundle from SetUp, because the lookup talks to two servers with different
  // certificates.
  set_ca_bundle((root_ / "ca.pem").string());
  // Same name and region, but different servers. By name alone the two can't be told apart, so the
  // kill message has to decide.
  publisher.add({"eu", "Kaan", 2001, "Elyra", "k%2F1", 40, "Templar", 51000});
  publisher.add({"eu", "Kaan", 2002, "Nerith", "k%2F2", 45, "Ranger", 62000});
  settings_.change([](Json& doc) { doc["party"] = {{"enabled", true}, {"region", "eu"}}; });
  Hub& hub = make(true, FakeClock::Sleeps::ADVANCE);
  // Must happen before the event below, which starts the lookup.
  hub.party().set_endpoints({publisher.search_origin(), publisher.detail_origin()});
  Kill k;
  k.name = "Kaan";
  k.server = 2002;
  hub.on_event(k, 2e9);
  EXPECT_FALSE(hub.party().get("Kaan"));  // looked up in the background
  ASSERT_TRUE(hub.party().wait_idle());
  // Asked for in lower case on purpose: the letter case of a name doesn't matter.
  auto got = hub.party().get("kaan");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data["server_id"], 2002);
  EXPECT_EQ(got->server(), "Nerith");
  // The known server settled the choice, so the result isn't marked as one of several candidates.
  EXPECT_FALSE(got->ambiguous());
  EXPECT_EQ(got->cp(), 62000);
}

}  // namespace
}  // namespace vantrel
