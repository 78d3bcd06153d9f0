// The system clock's epochs and its stoppable sleep, and the hand-driven clock the other tests
// pace their threads with.

#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/fake/clock.hpp"

namespace vantrel {
namespace {

TEST(RealClock, ReadsTheSystemTimesAndItsSleepEndsAtTheDeadlineOrTheStop) {
  auto clock = real_clock();
  EXPECT_NEAR(clock->wall(), static_cast<double>(std::time(nullptr)), 2.0);
  const double a = clock->monotonic();
  EXPECT_LE(a, clock->monotonic());
  EXPECT_NEAR(clock->monotonic_ms() / 1000.0, clock->monotonic(), 1.0) << "same counter";

  EXPECT_TRUE(clock->sleep_until(a - 1)) << "a deadline passed returns at once";
  // The deadline is on the monotonic counter itself: a wait on another epoch would end at once or
  // never.
  const double deadline = clock->monotonic() + 0.02;
  EXPECT_TRUE(clock->sleep_until(deadline));
  EXPECT_GE(clock->monotonic(), deadline);

  std::stop_source stop;
  bool finished = true;
  std::thread sleeper([&] { finished = clock->sleep_for(3600, stop.get_token()); });
  stop.request_stop();
  sleeper.join();
  EXPECT_FALSE(finished) << "an hour's sleep cut short by the stop";
  EXPECT_FALSE(clock->sleep_for(3600, stop.get_token())) << "a stop before the sleep";
}

TEST(FakeClock, SleepsBlockUntilTheClockReachesTheirDeadline) {
  FakeClock clock(1'700'000'000.0, 50.0);
  struct Woke {
    bool finished = false;
    double at = 0;
  } one, two;
  std::thread a([&] {
    one.finished = clock.sleep_for(1.0);
    one.at = clock.monotonic();
  });
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  std::thread b([&] {
    two.finished = clock.sleep_until(52.0);
    two.at = clock.monotonic();
  });
  ASSERT_TRUE(clock.wait_for_sleeps(2));
  clock.advance(1.0);
  a.join();
  clock.advance(1.0);
  b.join();
  // Only the test moves the clock: a sleep that returned early would have seen an earlier time.
  EXPECT_TRUE(one.finished);
  EXPECT_EQ(one.at, 51.0);
  EXPECT_TRUE(two.finished);
  EXPECT_EQ(two.at, 52.0);
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(clock.wall(), 1'700'000'002.0);

  std::stop_source stop;
  bool finished = true;
  std::thread c([&] { finished = clock.sleep_for(10.0, stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_sleeps(3));
  stop.request_stop();
  c.join();
  EXPECT_FALSE(finished);
  EXPECT_EQ(clock.monotonic(), 52.0) << "a stopped sleep leaves the clock alone";
}

TEST(FakeClock, AdvancingSleepsMoveTheClockAndTheHookCanStopThem) {
  FakeClock clock(1000.0, 10.0, FakeClock::Sleeps::ADVANCE);
  std::stop_source stop;
  std::vector<std::pair<size_t, double>> begun;
  clock.on_sleep([&](size_t n, double seconds) {
    begun.emplace_back(n, seconds);
    if (n == 3) stop.request_stop();
  });
  EXPECT_TRUE(clock.sleep_for(2.5, stop.get_token()));
  EXPECT_TRUE(clock.sleep_until(11.0, stop.get_token())) << "a deadline passed";
  EXPECT_EQ(clock.monotonic(), 12.5);
  EXPECT_EQ(clock.wall(), 1002.5);
  EXPECT_FALSE(clock.sleep_for(4.0, stop.get_token()));
  EXPECT_EQ(clock.monotonic(), 12.5) << "the sleep the hook stopped did not move it";
  EXPECT_EQ(begun, (std::vector<std::pair<size_t, double>>{{1, 2.5}, {2, -1.5}, {3, 4.0}}));

  // The wall clock can be set, and set back; the monotonic one never goes back.
  clock.set_wall(5000.0);
  clock.advance(-10.0);
  EXPECT_EQ(clock.wall(), 4990.0);
  EXPECT_EQ(clock.monotonic(), 12.5);
}

}  // namespace
}  // namespace vantrel
