// A synthesized boss kill replayed into the hub with clips switched on, against the real
// streaming program (see support/obs_studio.hpp): the replay buffer is written to a file and the
// log says so; with a wrong password the failure is logged and nothing is written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "support/obs_studio.hpp"
#include "synth/scenario.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::ObsStudio;

class ClipsObs : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    dir_ = test::make_temp_dir("clips-obs");
  }
  void TearDown() override {
    hub_.reset();
    fs::remove_all(dir_);
    set_data_dir(std::nullopt);
  }

  // The demo scenario (trash, then a boss fight that ends in the kill) replayed into a hub whose
  // clips go to the program on loopback, then the tick that finishes the fight.
  Hub& replay_kill(const std::string& password) {
    hub_.emplace(
        dir_ / "hub",
        [this](std::string_view l) {
          std::lock_guard lock(mu_);
          log_.emplace_back(l);
        },
        false, false, std::make_shared<FakeClock>(2e9, 0.0));
    settings_.change([&](Json& doc) {
      doc["obs"] = {{"enabled", true},      {"host", "127.0.0.1"}, {"port", ObsStudio::PORT},
                    {"password", password}, {"on_kill", true},     {"on_record", true}};
    });
    hub_->bind_settings(settings_);
    const synth::Capture cap = synth::build_scenario("raid", 1);
    const fs::path pcap = dir_ / "kill.pcap";
    synth::write_capture(cap, pcap.string(), synth::FileFormat{});
    Pipeline pipeline(
        [&](const Event& e, double ts) { hub_->on_event(e, ts); }, nullptr,
        [&](const FlowKey& k, double ts, bool d, bool l) { hub_->on_segment(k, ts, d, l); });
    auto reader = read_pcap(pcap.string());
    PcapPacket pkt;
    while (reader.next(pkt)) pipeline.process(pkt.data, pkt.ts);
    hub_->tick();
    return *hub_;
  }
  std::vector<std::string> clip_lines() {
    EXPECT_TRUE(hub_->clips().wait_idle(60));
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : log_)
      if (l.rfind("OBS klip", 0) == 0) out.push_back(l);
    return out;
  }

  fs::path dir_;
  Settings settings_;
  std::optional<Hub> hub_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(ClipsObs, ABossKillSavesTheReplayBuffer) {
  if (auto why = ObsStudio::unavailable()) GTEST_SKIP() << *why;
  const auto t0 = std::chrono::steady_clock::now();
  ObsStudio obs;
  ASSERT_TRUE(obs.ready()) << obs.log_text();
  ASSERT_TRUE(obs.warm_up()) << obs.log_text();
  const size_t before = obs.replays().size();
  replay_kill("");
  EXPECT_EQ(clip_lines(), std::vector<std::string>{"OBS klip (boss): kaydedildi"});
  EXPECT_TRUE(test::wait_until([&] { return obs.replays().size() > before; }, 60.0))
      << obs.log_text();
  std::cout << "obs-studio test took "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
            << " s\n";
}

TEST_F(ClipsObs, AWrongPasswordIsLoggedAndSavesNothing) {
  if (auto why = ObsStudio::unavailable()) GTEST_SKIP() << *why;
  ObsStudio obs("the-right-one");
  ASSERT_TRUE(obs.ready()) << obs.log_text();
  const size_t before = obs.replays().size();
  replay_kill("a-wrong-one");
  const std::vector<std::string> lines = clip_lines();
  EXPECT_EQ(lines, std::vector<std::string>{"OBS klip (boss): " + std::string(OBS_AUTH_FAILED)});
  for (const auto& l : lines) EXPECT_EQ(l.find("wrong-one"), std::string::npos);
  EXPECT_EQ(obs.replays().size(), before);
  // The program is still there for the right password.
  EXPECT_TRUE(ClipSaver::request("127.0.0.1", ObsStudio::PORT, "the-right-one", "GetVersion").ok);
}

}  // namespace
}  // namespace vantrel
