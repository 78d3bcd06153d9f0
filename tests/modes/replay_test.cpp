/*
 * Runs small handmade captures through the replay and checks its timing against a fake clock: how
 * long it sleeps, what it hands on and where a stop cuts it. Later tests go one level up, first to
 * the loop that keeps the hub's time moving after the last packet, then to the worker that runs
 * the whole replay beside the test. The fake clock's sleeps return at once, so the recorded list
 * of sleeps stands in for real waiting. Only the worker tests poll in real time.
 */
#include "modes/replay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "capture/pcap.hpp"
#include "hub/app.hpp"
#include "modes/replay_mode.hpp"
#include "platform/fake/clock.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

// A capture of empty TCP segments at the given times.
std::string write_capture(const std::vector<double>& times) {
  // One name per process is enough: the tests run one after another, and each removes the file
  // when it is done.
  auto path = (std::filesystem::temp_directory_path() /
               ("replay_test_" + std::to_string(::getpid()) + ".pcap"))
                  .string();
  PcapWriter w(path);
  // A bare IPv4 and TCP header, 20 bytes each. 0x45 is version 4 with five 32-bit words of header,
  // byte 3 the low byte of the total length, byte 9 the protocol (6 is TCP), and 0x50 in byte 32 a
  // TCP header of five words. 20 + 20 = 40 leaves no payload, and the equal zero addresses and
  // ports put each packet in one flow.
  std::vector<uint8_t> pkt(40, 0);
  pkt[0] = 0x45;
  pkt[3] = 40;
  pkt[9] = 6;
  pkt[32] = 0x50;
  for (double t : times) w.write(pkt, t);
  w.close();
  return path;
}

// A clock whose sleeps move it on at once.
std::shared_ptr<FakeClock> fast_clock() {
  return std::make_shared<FakeClock>(1'700'000'000.0, 100.0, FakeClock::Sleeps::ADVANCE);
}

TEST(Replay, PacedReplaySleepsAtMostFiveSecondsAndNeverShiftsTheSchedule) {
  const double t0 = 1700000000.0;
  auto path = write_capture({t0, t0 + 1, t0 + 61, t0 + 62, t0 + 80});
  auto fc = fast_clock();
  ReplayProgress progress;
  int packets_seen = 0;
  auto p = replay(
      path, [](const Event&, double) {},
      [&](const FlowKey&, double, bool, bool) { ++packets_seen; }, true, &progress, fc);
  // t+1: 1 s; t+61: 60 s behind -> 5; t+62: still 55 s behind -> 5; t+80: 73 behind -> 5.
  EXPECT_EQ(fc->sleeps(), (std::vector<double>{1.0, 5.0, 5.0, 5.0}));
  EXPECT_TRUE(progress.done.load());
  EXPECT_EQ(progress.last_ts.load(), t0 + 80);
  EXPECT_EQ(p->packets(), 5u);
  EXPECT_EQ(packets_seen, 5);
  std::remove(path.c_str());
}

TEST(Replay, FastReplayNeverSleepsAndKeepsRecordedTimes) {
  const double t0 = 1700000000.0;
  auto path = write_capture({t0, t0 + 30, t0 + 90});
  auto fc = fast_clock();
  std::vector<double> stamps;
  replay(
      path, [](const Event&, double) {},
      [&](const FlowKey&, double ts, bool, bool) { stamps.push_back(ts); }, false, nullptr, fc);
  EXPECT_TRUE(fc->sleeps().empty());
  // The clock never moved from its start, so these times can only come from the capture.
  EXPECT_EQ(stamps, (std::vector<double>{t0, t0 + 30, t0 + 90}));
  std::remove(path.c_str());
}

TEST(Replay, AStopEndsThePacedReplayWithoutDone) {
  const double t0 = 1700000000.0;
  auto path = write_capture({t0, t0 + 10, t0 + 20, t0 + 30});
  auto fc = fast_clock();
  std::stop_source stop;
  // Sleeps are counted from 1. The first packet needs none, so sleep 1 belongs to t0 + 10 and
  // sleep 2 to t0 + 20, which is where the stop arrives.
  fc->on_sleep([&](size_t n, double) {
    if (n == 2) stop.request_stop();
  });
  ReplayProgress progress;
  auto p = replay(
      path, [](const Event&, double) {}, {}, true, &progress, fc, stop.get_token());
  // The packet the second sleep waited for is not handed on.
  EXPECT_EQ(p->packets(), 2u);
  EXPECT_EQ(progress.last_ts.load(), t0 + 10);
  EXPECT_FALSE(progress.done.load());
  std::remove(path.c_str());
}

// After the file the recording's time goes on at the clock's pace: the hub's clock moves, the
// last fight turns idle, a note made at the end grows old.
TEST(Replay, TimeGoesOnAfterTheLastPacket) {
  auto dir = test::make_temp_dir("replay_clock");
  const double t0 = 1700000000.0;
  {
    Hub hub(dir, LogFn{}, /*live=*/false, /*voice=*/false);
    hub.on_event(PlayerInfo{100, "Sena", true, 1001}, t0);
    // Four hits one second apart, the last at t0 + 3. The hub's time follows its events, so the
    // note made afterwards is stamped with that time.
    for (int i = 0; i <= 3; ++i) {
      Hit h;
      h.actor = 100;
      h.target = 500;
      h.skill = 11020000;
      h.damage = 1000;
      hub.on_event(h, t0 + i);
    }
    hub.note("locked");
    ASSERT_EQ(hub.now(), t0 + 3);
    ASSERT_TRUE(hub.meter().snapshot(nullptr, Metric::DPS)->active);

    auto fc = fast_clock();
    std::stop_source stop;
    std::vector<double> times;
    fc->on_sleep([&](size_t n, double) {
      if (n == 100) stop.request_stop();  // 25 s
    });
    keep_time_after_end(
        t0 + 3.5,  // the last packet came after the last event
        [&](double ts) {
          times.push_back(ts);
          hub.meter().advance(ts);
        },
        fc, stop.get_token());
    // Each round sleeps first and reports the time afterwards. The stop comes during sleep 100, so
    // that round reports nothing and 99 times remain.
    ASSERT_EQ(times.size(), 99u);
    EXPECT_EQ(times.front(), t0 + 3.5 + REPLAY_CLOCK_STEP);
    EXPECT_DOUBLE_EQ(times.back(), t0 + 3.5 + 99 * REPLAY_CLOCK_STEP);
    const std::vector<double> sleeps = fc->sleeps();
    EXPECT_TRUE(
        std::all_of(sleeps.begin(), sleeps.end(), [](double s) { return s == REPLAY_CLOCK_STEP; }));
    EXPECT_DOUBLE_EQ(hub.now(), times.back());
    EXPECT_FALSE(hub.meter().snapshot(nullptr, Metric::DPS)->active);
    EXPECT_GT(hub.now() - hub.last_note()->at, 20.0);
  }
  std::filesystem::remove_all(dir);
}

// Polls a condition that another thread brings about, for about a minute at most (1200 waits of 50
// ms), then tries once more. A condition that already holds returns without a wait.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 1200; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

class ReplayWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::make_temp_dir("replay_worker"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ReplayWorkerTest, AFileThatCannotBeReadEndsTheReplayWithItsError) {
  Hub hub(dir_, LogFn{}, /*live=*/false, /*voice=*/false);
  const std::string missing = (dir_ / "nope.pcap").string();
  ReplayWorker worker(hub, missing, /*fast=*/false);
  ASSERT_TRUE(eventually([&] { return worker.status() != "st_replay"; }));
  // The status carries the path, so the user can see which file failed. Stopping the worker
  // afterwards must not turn the failure into a finished replay.
  EXPECT_THAT(worker.status(), ::testing::HasSubstr(missing));
  worker.stop();
  EXPECT_NE(worker.status(), "st_replay_done");
}

TEST_F(ReplayWorkerTest, ThePacedReplayEndsAndItsTimeGoesOn) {
  const double t0 = 1700000000.0;
  auto path = write_capture({t0, t0 + 5});
  Hub hub(dir_, LogFn{}, /*live=*/false, /*voice=*/false);
  {
    // A clock that runs only as fast as the worker sleeps.
    ReplayWorker worker(hub, path, /*fast=*/false, LogFn{}, fast_clock());
    // The file covers only 5 s, so the other 30 s can come only from the time kept after the end.
    ASSERT_TRUE(eventually([&] { return hub.now() >= t0 + 5 + 30; })) << hub.now() - t0;
    EXPECT_EQ(worker.status(), "st_replay_done");
  }
  // Stopped with the worker.
  const double stopped = hub.now();
  // The worker was destroyed with its block while the hub, declared outside, lives on. A thread
  // still running would move the hub's time during this pause, since its sleeps take no real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(hub.now(), stopped);
  std::remove(path.c_str());
}

TEST(Replay, NotACaptureRaisesTheFileError) {
  auto path = (std::filesystem::temp_directory_path() / "replay_test_text.pcap").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("just some text, no capture here\n", f);
  std::fclose(f);
  // Caught by hand rather than with EXPECT_THROW because the message is checked too.
  try {
    replay(
        path, [](const Event&, double) {}, {}, false);
    FAIL() << "expected an error";
  } catch (const CaptureFileError& e) {
    EXPECT_STREQ(e.what(), NOT_A_CAPTURE);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vantrel
