/*
 * Runs short, throwing and endless jobs through Workers and checks what its owner can rely on.
 * Jobs report through atomics or a locked log, and each Workers object sits in an inner scope so
 * that its destructor has finished before the results are read.
 */
#include "platform/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(WorkersTest, JobsRunOnTheirOwnThreadsAndIdleIsWaitedFor) {
  std::mutex mu;
  std::vector<std::string> log;
  std::atomic<int> ran{0};
  {
    Workers w([&](std::string_view line) {
      std::lock_guard lock(mu);
      log.emplace_back(line);
    });
    for (int i = 0; i < 20; ++i) w.spawn("is", [&](std::stop_token) { ++ran; });
    // An exception that left a thread's function would end the whole process, so it has to be
    // caught and turned into one log line with the job's name and the message.
    w.spawn("patlayan", [](std::stop_token) { throw std::runtime_error("bozuk"); });
    EXPECT_TRUE(w.wait_idle());
    EXPECT_EQ(w.running(), 0u);
    EXPECT_EQ(ran, 20);
    // Finished jobs are joined as new ones come.
    w.spawn("is", [&](std::stop_token) { ++ran; });
    EXPECT_TRUE(w.wait_idle());
  }
  EXPECT_EQ(ran, 21);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("patlayan"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("bozuk"), std::string::npos) << log[0];
}

TEST(WorkersTest, TheOwnerStopsItsRunningJobsAndWaitsForThem) {
  std::atomic<bool> stopped{false};
  std::atomic<bool> started{false};
  {
    Workers w;
    w.spawn("bekleyen", [&](std::stop_token stop) {
      started = true;
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is constantly false, so just a stop request or the 60 seconds can end this
      // wait.
      cv.wait_for(lock, stop, 60s, [] { return false; });
      stopped = stop.stop_requested();
    });
    EXPECT_FALSE(w.wait_idle(0.05));
    EXPECT_EQ(w.running(), 1u);
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace vantrel
