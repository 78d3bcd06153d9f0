#include "modes/replay.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "capture/pcap.hpp"

namespace vantrel {
namespace {

// A capture of empty TCP segments at the given times.
std::string write_capture(const std::vector<double>& times) {
  auto path = (std::filesystem::temp_directory_path() /
               ("replay_test_" + std::to_string(::getpid()) + ".pcap"))
                  .string();
  PcapWriter w(path);
  std::vector<uint8_t> pkt(40, 0);
  pkt[0] = 0x45;
  pkt[3] = 40;
  pkt[9] = 6;
  pkt[32] = 0x50;
  for (double t : times) w.write(pkt, t);
  w.close();
  return path;
}

struct FakeClock {
  double now = 100.0;
  std::vector<double> sleeps;
  ReplayClock clock() {
    return {[this] { return now; }, [this](double s) {
              sleeps.push_back(s);
              now += s;
            }};
  }
};

TEST(Replay, PacedReplaySleepsAtMostFiveSecondsAndNeverShiftsTheSchedule) {
  const double t0 = 1700000000.0;
  auto path = write_capture({t0, t0 + 1, t0 + 61, t0 + 62, t0 + 80});
  FakeClock fc;
  std::atomic<bool> done{false};
  int packets_seen = 0;
  auto p = replay(path, [](const Event&, double) {},
                  [&](const FlowKey&, double, bool, bool) { ++packets_seen; }, true, &done,
                  fc.clock());
  // t+1: 1 s; t+61: 60 s behind -> 5; t+62: still 55 s behind -> 5; t+80: 73 behind -> 5.
  EXPECT_EQ(fc.sleeps, (std::vector<double>{1.0, 5.0, 5.0, 5.0}));
  EXPECT_TRUE(done.load());
  EXPECT_EQ(p->packets(), 5u);
  EXPECT_EQ(packets_seen, 5);
  std::remove(path.c_str());
}

TEST(Replay, FastReplayNeverSleepsAndKeepsRecordedTimes) {
  const double t0 = 1700000000.0;
  auto path = write_capture({t0, t0 + 30, t0 + 90});
  FakeClock fc;
  std::vector<double> stamps;
  replay(path, [](const Event&, double) {},
         [&](const FlowKey&, double ts, bool, bool) { stamps.push_back(ts); }, false, nullptr,
         fc.clock());
  EXPECT_TRUE(fc.sleeps.empty());
  EXPECT_EQ(stamps, (std::vector<double>{t0, t0 + 30, t0 + 90}));
  std::remove(path.c_str());
}

TEST(Replay, NotACaptureRaisesTheFileError) {
  auto path = (std::filesystem::temp_directory_path() / "replay_test_text.pcap").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("just some text, no capture here\n", f);
  std::fclose(f);
  try {
    replay(path, [](const Event&, double) {}, {}, false);
    FAIL() << "expected an error";
  } catch (const CaptureFileError& e) {
    EXPECT_STREQ(e.what(), NOT_A_CAPTURE);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vantrel
