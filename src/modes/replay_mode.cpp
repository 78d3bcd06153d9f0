/*
 * Drives a recorded capture through the hub in two ways. The fast way builds its own hub, replays
 * the whole file on the calling thread and hands back the state after the hub has stopped. The
 * worker way borrows a running hub and feeds it from its own thread, sharing progress through
 * atomics and the error text under a mutex. Both use the same batch sink, which holds the hub by
 * reference, so the hub must outlive the replay.
 */
#include "modes/replay_mode.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "capture/pcap.hpp"
#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "modes/output.hpp"
#include "platform/platform.hpp"
#include "platform/thread.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"

namespace vantrel {

BatchSink hub_sink(Hub& hub) {
  return [&hub](const EventBatch& b) {
    for_each_in_order(
        b, [&](const Event& e, double ts) { hub.on_event(e, ts); },
        [&](const FlowKey& k, double ts, bool has_data, bool lost) {
          hub.on_segment(k, ts, has_data, lost);
        });
  };
}

std::filesystem::path replay_root(const std::filesystem::path& program_dir) {
  return program_dir / "kayitlar" / "_oynatma";
}

Json replay_state(const std::string& file, const std::filesystem::path& root, bool voice,
                  LogFn log) {
  // The non-throwing overload is not used here: a failure reaches fast_replay_mode as
  // filesystem_error and becomes status 1.
  std::filesystem::create_directories(root);
  Hub hub(root, std::move(log), /*live=*/false, voice);
  hub.start();
  replay_batches(file, hub_sink(hub), /*segments=*/true, Road::TWO_STAGE, /*realtime=*/false);
  hub.stop();
  return hub.state().to_json();
}

int fast_replay_mode(const std::string& file, bool voice) {
  // Standard output carries the state document alone.
  std::fprintf(stderr, "%s\n", data_dir_line().c_str());
  const auto dir = program_dir();
  Json state;
  try {
    state =
        replay_state(file, replay_root(dir), voice, make_logger((dir / "vantrel.log").string()));
  } catch (const CaptureFileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const std::filesystem::filesystem_error& e) {
    // The replay folder cannot be made.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  write_out(state.dump(2) + "\n");
  return 0;
}

ReplayWorker::ReplayWorker(Hub& hub, std::string file, bool fast, LogFn log,
                           std::shared_ptr<Clock> clock)
    : hub_(hub),
      file_(std::move(file)),
      fast_(fast),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : real_clock()),
      thread_(start_thread("oynatma", log_, [this](std::stop_token stop) { run(stop); })) {}

ReplayWorker::~ReplayWorker() { stop(); }

void ReplayWorker::stop() {
  // Makes a repeated call harmless: the window mode stops the worker itself, and the destructor
  // then finds nothing to join.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

std::string ReplayWorker::status() const {
  {
    // The worker thread writes error_ under the same lock, while the interface asks for the
    // status.
    std::lock_guard lock(mu_);
    if (error_) return *error_;
  }
  return progress_.done ? "st_replay_done" : "st_replay";
}

void ReplayWorker::run(std::stop_token stop) {
  try {
    replay_batches(file_, hub_sink(hub_), /*segments=*/true, Road::TWO_STAGE,
                   /*realtime=*/!fast_, &progress_, clock_, stop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::lock_guard lock(mu_);
    error_ = e.what();
    return;
  }
  // A stop leaves done false, so a cancelled replay returns here instead of running the clock on.
  if (!progress_.done) return;
  // Starts from the later of the two times so the meter never steps back: with the last packet at
  // 100.0 and the meter at 100.4, time goes on from 100.4.
  const double last = std::max(progress_.last_ts.load(), hub_.meter().now());
  keep_time_after_end(
      last, [this](double ts) { hub_.meter().advance(ts); }, clock_, stop);
}

}  // namespace vantrel
