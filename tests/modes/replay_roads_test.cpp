// The roads of a capture file to its consumer: the one-thread road event by event, the same by
// batches, and the two stages on two threads (also paced) hand over the same events and segment
// notes in the same order, and a meter fed by any of them prints the same report.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/pcap.hpp"
#include "combat/gamedata.hpp"
#include "combat/meter.hpp"
#include "modes/replay.hpp"
#include "modes/report.hpp"
#include "platform/fake/clock.hpp"
#include "protocol/wire.hpp"
#include "shell/i18n.hpp"
#include "synth/scenario.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// What a consumer saw: every event with its time, and every segment note with the number of
// events before it.
struct Trace {
  std::vector<std::pair<Event, double>> events;
  std::vector<SegmentNote> segments;
  std::string report;
  // Text of the pipeline's own counters, so two roads must agree on what they counted on the way
  // as well as on what they handed over.
  std::string counters;
};

void note(Trace& t, const FlowKey& k, double ts, bool has_data, bool lost) {
  // The last field is the number of events stored so far, so events and notes must enter the trace
  // in the order they arrive. A segment noted after three events gets 3 here.
  t.segments.push_back({k, ts, has_data, lost, t.events.size()});
}

// Makes the reference trace: an unpaced run that gives the meter one event at a time. expect_same
// holds each other road against it.
Trace by_events(const std::string& file) {
  Trace t;
  Meter meter;
  // The collector is attached before the replay starts, so it is there while the fights happen;
  // its text is read only after the replay has returned.
  ReportCollector report(meter);
  auto pipeline = replay(
      file,
      [&](const Event& e, double ts) {
        t.events.emplace_back(e, ts);
        meter.on_event(e, ts);
      },
      [&](const FlowKey& k, double ts, bool d, bool l) { note(t, k, ts, d, l); }, false);
  t.report = report.text();
  t.counters = format_counters(pipeline->stats());
  return t;
}

Trace by_batches(const std::string& file, Road road, bool paced) {
  Trace t;
  Meter meter;
  ReportCollector report(meter);
  // Sleeps on this clock return at once and move its time forward, so the paced run takes the same
  // path as a real one without the wait.
  auto clock = std::make_shared<FakeClock>(1'700'000'000.0, 100.0, FakeClock::Sleeps::ADVANCE);
  auto pipeline = replay_batches(
      file,
      [&](const EventBatch& b) {
        // A batch keeps events and notes apart, and this walk brings them back in their mixed
        // order. The note's count comes from the whole trace, not from the batch, so it compares
        // directly with the one from by_events.
        for_each_in_order(
            b, [&](const Event& e, double ts) { t.events.emplace_back(e, ts); },
            [&](const FlowKey& k, double ts, bool d, bool l) { note(t, k, ts, d, l); });
        // The meter gets the whole batch in one call, so an equal report also shows that on_events
        // and repeated on_event calls lead to the same figures.
        meter.on_events(b.events());
      },
      /*segments=*/true, road, paced, nullptr, clock);
  t.report = report.text();
  t.counters = format_counters(pipeline->stats());
  return t;
}

// Sizes are asserted first because the loops index both traces by the length of the wanted one.
// Times are compared exactly, without a tolerance: a road may not recompute them. A failed ASSERT
// leaves only this helper, so the test goes on with the next road.
void expect_same(const Trace& want, const Trace& got) {
  ASSERT_EQ(want.events.size(), got.events.size());
  for (size_t i = 0; i < want.events.size(); ++i) {
    ASSERT_TRUE(want.events[i].first == got.events[i].first) << "event " << i;
    ASSERT_EQ(want.events[i].second, got.events[i].second) << "event " << i;
  }
  ASSERT_EQ(want.segments.size(), got.segments.size());
  for (size_t i = 0; i < want.segments.size(); ++i) {
    const SegmentNote& a = want.segments[i];
    const SegmentNote& b = got.segments[i];
    ASSERT_TRUE(a.key == b.key && a.ts == b.ts && a.has_data == b.has_data && a.lost == b.lost &&
                a.before == b.before)
        << "segment " << i;
  }
  EXPECT_EQ(want.report, got.report);
  EXPECT_EQ(want.counters, got.counters);
}

class ReplayRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("tr");
  }
  // The data directory is process-wide state; unset here so that later tests in the same process
  // do not inherit it.
  void TearDown() override { set_data_dir(std::nullopt); }
};

TEST_F(ReplayRoads, EveryScenarioGivesTheSameEventsAndReportOnEveryRoad) {
  for (const auto& s : synth::scenario_list()) {
    SCOPED_TRACE(s.name);
    // The busy raid, small: many batches, every one full.
    const auto cap = synth::build_scenario(s.name, 1, /*size_mb=*/3, /*density=*/10);
    // The process id and scenario name keep test processes that run side by side from writing to
    // the same file.
    const auto file = fs::temp_directory_path() / ("replay_roads_" + std::to_string(::getpid()) +
                                                   "_" + std::string(s.name) + ".pcap");
    synth::write_capture(cap, file.string(), synth::FileFormat{});
    const Trace want = by_events(file.string());
    // Without this, a replay that yields nothing on each road would pass as equal.
    EXPECT_FALSE(want.events.empty());
    expect_same(want, by_batches(file.string(), Road::ONE_THREAD, false));
    expect_same(want, by_batches(file.string(), Road::TWO_STAGE, false));
    expect_same(want, by_batches(file.string(), Road::TWO_STAGE, true));
    fs::remove(file);
  }
}

TEST_F(ReplayRoads, FileErrorsReachTheCallerOnEveryRoad) {
  const auto text =
      fs::temp_directory_path() / ("replay_roads_text_" + std::to_string(::getpid()) + ".pcap");
  std::FILE* f = std::fopen(text.c_str(), "wb");
  std::fputs("just some text, no capture here\n", f);
  std::fclose(f);
  const std::string missing = (fs::temp_directory_path() / "replay_roads_none.pcap").string();
  // Both roads meet both failures: a file that opens but holds no capture, and a path that does
  // not exist.
  for (Road road : {Road::ONE_THREAD, Road::TWO_STAGE}) {
    for (const std::string& path : {text.string(), missing}) {
      SCOPED_TRACE(path);
      bool consumed = false;
      EXPECT_THROW(replay_batches(
                       path, [&](const EventBatch&) { consumed = true; }, false, road, false),
                   CaptureFileError);
      // The error has to come before the first batch; even an empty batch handed over would set
      // the flag.
      EXPECT_FALSE(consumed);
    }
  }
  fs::remove(text);
}

// A consumer that fails ends both stages; its error reaches the caller.
TEST_F(ReplayRoads, ConsumerErrorEndsTheTwoStages) {
  const auto cap = synth::build_scenario("big", 1, /*size_mb=*/3, /*density=*/10);
  const auto file =
      fs::temp_directory_path() / ("replay_roads_big_" + std::to_string(::getpid()) + ".pcap");
  synth::write_capture(cap, file.string(), synth::FileFormat{});
  int batches = 0;
  EXPECT_THROW(replay_batches(
                   file.string(),
                   [&](const EventBatch&) {
                     if (++batches == 3) throw std::runtime_error("full disk");
                   },
                   false, Road::TWO_STAGE, false),
               std::runtime_error);
  // Exactly three: the capture is big enough to reach the third batch, and after the throw the
  // consumer is not called again.
  EXPECT_EQ(batches, 3);
  fs::remove(file);
}

}  // namespace
}  // namespace vantrel
