// The program's log function: lines stamped with the local time of the clock it was given,
// appended to the log file.

#include "shell/log.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/fake/clock.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

TEST(Logger, StampsEachLineWithTheClocksTimeAndAppends) {
  // Each test runs in a process of its own: the zone set here reaches no other test.
  setenv("TZ", "UTC", 1);
  tzset();
  auto dir = test::make_temp_dir("log");
  const auto path = dir / "vantrel.log";
  auto clock = std::make_shared<FakeClock>(1'700'000'000.75, 0.0);
  LogFn log = make_logger(path.string(), clock);
  log("Vantrel başladı");
  clock->advance(61);
  log("Kapandı.");
  EXPECT_EQ(test::slurp(path),
            "2023-11-14 22:13:20  Vantrel başladı\n"
            "2023-11-14 22:14:21  Kapandı.\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
