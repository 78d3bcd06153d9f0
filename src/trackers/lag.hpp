#pragma once
// Ping to the game server, the server clock offset, and stall detection with a guess at whose
// fault each stall was (the player's line, the server, or a silent line).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "capture/flow_key.hpp"
#include "platform/clock.hpp"
#include "shell/json_fwd.hpp"

namespace vantrel {

inline constexpr int64_t UNREAL_OFFSET_MS = 16777216000;    // 2^24 * 1000
inline constexpr int64_t DOTNET_EPOCH_MS = 62135596800000;  // year 1 to 1970
inline constexpr double GAP_SEC = 0.6;
inline constexpr int WARMUP_SEGMENTS = 100;
inline constexpr double SETTLE_SEC = 3.0;
inline constexpr double EMA = 0.3;

inline constexpr size_t LAG_MAX_SAMPLES = 4000;
inline constexpr size_t LAG_MAX_LOSSES = 500;
inline constexpr size_t LAG_MAX_EVENTS = 500;

inline constexpr std::string_view LAG_GREY = "#8b8f9c";
inline constexpr std::string_view LAG_GREEN = "#5ad17a";
inline constexpr std::string_view LAG_YELLOW = "#e3c341";
inline constexpr std::string_view LAG_ORANGE = "#ec8a3c";
inline constexpr std::string_view LAG_RED = "#e5534b";

std::string_view ping_color(std::optional<double> ping_ms);

struct StallEvent {
  double at = 0;      // last data segment before the pause
  double gap = 0;     // seconds
  std::string cause;  // "lag_mine", "lag_server" or "lag_silent"
  std::optional<bool> mine;
  bool operator==(const StallEvent&) const = default;
};

struct LagStatus {
  std::optional<double> ping;  // null once the last sample is 60 s old
  std::optional<double> ping_raw;
  std::string color;
  std::string message;
  std::string message_color;
  std::vector<StallEvent> events;  // last 10, oldest first
};

struct LagHistory {
  std::vector<std::pair<double, double>> pings;  // (time, ms)
  std::vector<StallEvent> stalls;
  double window = 0;
  double now = 0;
  std::optional<double> avg, max, min;
  int mine = 0, server = 0, silent = 0;
};

Json to_json(const StallEvent& e);
Json to_json(const LagStatus& s);
Json to_json(const LagHistory& h);

class LagMonitor {
 public:
  // Reads, once, the wall clock ms minus the game client's ping counter ms (the monotonic ms) of
  // `clock`; status() without a time asks its wall clock.
  explicit LagMonitor(std::shared_ptr<Clock> clock = real_clock());

  void on_ping(int64_t client_sent, double arrival);
  void on_tick(uint64_t server_ms, double arrival);
  void on_segment(const FlowKey& key, double ts, bool has_data, bool lost);
  void reset_flow(const FlowKey& key);

  LagStatus status(std::optional<double> now = std::nullopt);
  LagHistory history(double now, double window = 3600) const;

  // Server clock minus local clock; lock-free so the hub can read it on every buff event.
  std::optional<double> server_offset_ms() const;
  double wall_minus_qpc_ms() const { return wall_minus_qpc_ms_; }

  struct Usage {
    size_t samples = 0, losses = 0, pending = 0, events = 0, flows = 0;
    size_t bytes = 0;  // estimate of the retained state
  };
  Usage usage() const;

 private:
  template <class T>
  class Ring {
   public:
    explicit Ring(size_t cap) : cap_(cap) { buf_.reserve(cap); }
    void push(T v);
    size_t size() const { return buf_.size(); }
    size_t capacity() const { return buf_.capacity(); }
    const T& operator[](size_t i) const { return buf_[(head_ + i) % buf_.size()]; }  // 0: oldest

   private:
    size_t cap_;
    size_t head_ = 0;
    std::vector<T> buf_;
  };

  struct FlowState {
    double last_data = 0;
    uint64_t data_count = 0;
    uint64_t empty_count = 0;
  };
  struct Pending {
    double start, end, gap;
    int losses;
    uint64_t empty;
  };

  void settle(double now);
  int losses_between(double from, double to) const;

  const std::shared_ptr<Clock> clock_;
  const double wall_minus_qpc_ms_;

  mutable std::mutex mu_;
  std::optional<double> ping_, ping_raw_;
  double ping_at_ = 0;
  Ring<std::pair<double, double>> samples_{LAG_MAX_SAMPLES};
  std::atomic<double> server_offset_ms_;  // NaN until the first tick
  std::unordered_map<FlowKey, FlowState, FlowKeyHash> flows_;
  Ring<double> losses_{LAG_MAX_LOSSES};
  std::vector<Pending> pending_;
  Ring<StallEvent> events_{LAG_MAX_EVENTS};
  std::optional<StallEvent> last_event_;
};

}  // namespace vantrel
