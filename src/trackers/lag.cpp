/*
 * Measures ping, the server clock offset and pauses in the data stream, and words them for
 * display. Segments feed on_segment(), which records a long pause as pending; settle() later
 * decides its cause from the losses and empty segments seen around it and moves it to the events.
 * settle() runs on data segments and in status(), so one of these has to follow before a pause
 * becomes an event. State is guarded by mu_, except that the clock offset can be read without it.
 */
#include "trackers/lag.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "shell/i18n.hpp"
#include "shell/json.hpp"

namespace vantrel {

namespace {

// Capture times carry microseconds on top of ten digits of seconds, which a double cannot hold
// exactly: a 600000 µs pause can come out a hair under 0.6 s. Half a microsecond of slack keeps
// the threshold where the capture clock puts it.
constexpr double TIME_SLACK = 5e-7;

// A smoothed ping older than this many seconds is no longer reported as current.
constexpr double PING_MAX_AGE = 60.0;
constexpr double EVENT_SHOWN_SEC = 30.0;
constexpr double RECENT_LOSS_SEC = 10.0;
// Losses up to this long before a pause still count towards its cause.
constexpr double LOSS_LEAD_SEC = 1.0;
constexpr double HIGH_PING_MS = 150.0;
constexpr size_t STATUS_EVENTS = 10;

// Besides dropping absurd values, this range decides in on_ping() which reading of the client's
// timestamp is the right one.
bool in_rtt_range(double rtt) { return rtt >= 1.0 && rtt <= 2000.0; }

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// The upper bounds are exclusive, so exactly 80 ms is already yellow and exactly 150 ms orange.
std::string_view ping_color(std::optional<double> ping_ms) {
  if (!ping_ms) return LAG_GREY;
  if (*ping_ms < 80) return LAG_GREEN;
  if (*ping_ms < 150) return LAG_YELLOW;
  if (*ping_ms < 225) return LAG_ORANGE;
  return LAG_RED;
}

Json to_json(const StallEvent& e) {
  Json j;
  j["at"] = e.at;
  j["gap"] = e.gap;
  j["cause"] = e.cause;
  j["mine"] = e.mine ? Json(*e.mine) : Json(nullptr);
  return j;
}

Json to_json(const LagStatus& s) {
  Json j;
  j["ping"] = opt(s.ping);
  j["ping_raw"] = opt(s.ping_raw);
  j["color"] = s.color;
  j["message"] = s.message;
  j["message_color"] = s.message_color;
  auto& ev = j["events"] = Json::array();
  for (const auto& e : s.events) ev.push_back(to_json(e));
  return j;
}

Json to_json(const LagHistory& h) {
  Json j;
  auto& pings = j["pings"] = Json::array();
  for (const auto& [t, ms] : h.pings) pings.push_back({t, ms});
  auto& stalls = j["stalls"] = Json::array();
  for (const auto& e : h.stalls) stalls.push_back(to_json(e));
  j["window"] = h.window;
  j["now"] = h.now;
  j["avg"] = opt(h.avg);
  j["max"] = opt(h.max);
  j["min"] = opt(h.min);
  j["mine"] = h.mine;
  j["server"] = h.server;
  j["silent"] = h.silent;
  return j;
}

template <class T>
void LagMonitor::Ring<T>::push(T v) {
  // Grows up to cap_ and from then on overwrites the oldest entry, which head_ points at once the
  // buffer is full.
  if (buf_.size() < cap_) {
    buf_.push_back(std::move(v));
    return;
  }
  buf_[head_] = std::move(v);
  head_ = (head_ + 1) % cap_;
}

// The wall and monotonic clocks are compared once, here, so on_ping() can turn a monotonic
// timestamp into wall time. The initialisers read clock_, so it must stay declared before them.
// NaN marks the offset as unknown until the first tick.
LagMonitor::LagMonitor(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : real_clock()),
      wall_minus_qpc_ms_(clock_->wall() * 1000.0 - clock_->monotonic_ms()),
      server_offset_ms_(std::numeric_limits<double>::quiet_NaN()) {}

void LagMonitor::on_ping(int64_t client_sent, double arrival) {
  // Doubles throughout: client_sent is whatever the wire held, and int64 arithmetic on it
  // could overflow; anything beyond 2^53 fails the range check either way.
  const double arrival_ms = arrival * 1000.0;
  const double sent = static_cast<double>(client_sent);
  // The first reading takes the timestamp as monotonic time plus a fixed offset. If the clocks
  // differ by 900000 ms, a client time of 100000 ms and an arrival at 1000050 ms give 50 ms.
  double rtt = arrival_ms - (sent - static_cast<double>(UNREAL_OFFSET_MS) + wall_minus_qpc_ms_);
  if (!in_rtt_range(rtt)) {
    // The second reading takes it as wall time counted from another epoch. A value that fits
    // neither is dropped without touching the ping.
    rtt = arrival_ms - (sent - static_cast<double>(DOTNET_EPOCH_MS));
    if (!in_rtt_range(rtt)) return;
  }
  std::lock_guard lock(mu_);
  ping_raw_ = rtt;
  samples_.push({arrival, rtt});
  // The first sample is taken as it is, since smoothing from zero would show a ping far too low.
  ping_ = ping_ ? *ping_ * (1.0 - EMA) + rtt * EMA : rtt;
  ping_at_ = arrival;
}

void LagMonitor::on_tick(uint64_t server_ms, double arrival) {
  const double offset = static_cast<double>(server_ms) - arrival * 1000.0;
  std::lock_guard lock(mu_);
  // The smallest offset is the one with the least network delay in it; drift up only slowly.
  const double cur = server_offset_ms_.load(std::memory_order_relaxed);
  // A lower offset is taken at once, a higher one by a thousandth of the difference: from 500, an
  // offset of 700 moves it to 500.2. One delayed tick therefore hardly matters, yet a real clock
  // drift is followed.
  const double next = (std::isnan(cur) || offset < cur) ? offset : cur + (offset - cur) * 0.001;
  server_offset_ms_.store(next, std::memory_order_relaxed);
}

std::optional<double> LagMonitor::server_offset_ms() const {
  const double v = server_offset_ms_.load(std::memory_order_relaxed);
  if (std::isnan(v)) return std::nullopt;
  return v;
}

// Both ends are inclusive, so a loss stamped exactly at the end of a pause is counted.
int LagMonitor::losses_between(double from, double to) const {
  int n = 0;
  for (size_t i = 0; i < losses_.size(); ++i) {
    if (losses_[i] >= from && losses_[i] <= to) ++n;
  }
  return n;
}

void LagMonitor::on_segment(const FlowKey& key, double ts, bool has_data, bool lost) {
  std::lock_guard lock(mu_);
  // Done before a new pause is recorded below. The loss is then already in losses_ when that pause
  // counts its own, and is not added to it a second time by this loop.
  if (lost) {
    losses_.push(ts);
    for (auto& p : pending_) {
      // A loss seen shortly after a pause may belong to it, so it still counts while the pause
      // waits to be settled. Losses on other flows count as well.
      if (p.end + SETTLE_SEC >= ts) ++p.losses;
    }
  }
  auto [it, fresh] = flows_.try_emplace(key);
  FlowState& flow = it->second;
  // Makes the first gap of a new flow 0 instead of the time since zero.
  if (fresh) flow.last_data = ts;
  // Empty segments do not end a pause; they only show that the connection was still alive while no
  // data came.
  if (!has_data) {
    ++flow.empty_count;
    return;
  }
  const double gap = ts - flow.last_data;
  ++flow.data_count;
  // The first segments of a flow are exempt, so pauses while a connection starts up are not
  // reported.
  if (flow.data_count > static_cast<uint64_t>(WARMUP_SEGMENTS) && gap >= GAP_SEC - TIME_SLACK) {
    const double start = flow.last_data;
    pending_.push_back(
        {start, ts, gap, losses_between(start - LOSS_LEAD_SEC, ts), flow.empty_count});
  }
  flow.last_data = ts;
  flow.empty_count = 0;
  settle(ts);
}

void LagMonitor::reset_flow(const FlowKey& key) {
  std::lock_guard lock(mu_);
  // The next segment under this key starts afresh, warm-up included. Pauses already pending are
  // kept and still settle.
  flows_.erase(key);
}

void LagMonitor::settle(double now) {
  if (pending_.empty()) return;
  auto keep = pending_.begin();
  for (auto& p : pending_) {
    // Waits until SETTLE_SEC after the pause, because on_segment() may still add losses that
    // change the cause. Entries kept are moved to the front in place and the tail is erased
    // afterwards.
    if (now - p.end < SETTLE_SEC) {
      *keep++ = p;
      continue;
    }
    StallEvent e{p.start, p.gap, "", std::nullopt};
    // Loss outweighs empty segments: a pause with both is put down to the player's side. With
    // neither there is no evidence, and mine stays unset.
    if (p.losses > 0) {
      e.cause = "lag_mine";
      e.mine = true;
    } else if (p.empty > 0) {
      e.cause = "lag_server";
      e.mine = false;
    } else {
      e.cause = "lag_silent";
    }
    last_event_ = e;
    events_.push(std::move(e));
  }
  pending_.erase(keep, pending_.end());
}

LagStatus LagMonitor::status(std::optional<double> now_arg) {
  const double now = now_arg ? *now_arg : clock_->wall();
  LagStatus s;
  std::optional<StallEvent> last;
  int recent_losses = 0;
  {
    std::lock_guard lock(mu_);
    settle(now);
    for (size_t i = 0; i < losses_.size(); ++i) {
      if (now - losses_[i] <= RECENT_LOSS_SEC) ++recent_losses;
    }
    // Only the smoothed ping expires; the raw one stays at its last value however old it is.
    if (ping_ && now - ping_at_ < PING_MAX_AGE) s.ping = ping_;
    s.ping_raw = ping_raw_;
    const size_t n = std::min(STATUS_EVENTS, events_.size());
    for (size_t i = events_.size() - n; i < events_.size(); ++i) s.events.push_back(events_[i]);
    last = last_event_;
  }
  s.color = ping_color(s.ping);
  // The first match wins: a fresh pause hides the loss warning, and that hides the high ping one.
  if (last && now - last->at < EVENT_SHOWN_SEC) {
    s.message =
        t("lag_event", {{"g", fmt::format("{:.1f}", last->gap)}, {"cause", t(last->cause)}});
    // Red only for a pause on the player's side; server and unexplained ones are both yellow.
    s.message_color = last->mine.value_or(false) ? LAG_RED : LAG_YELLOW;
  } else if (recent_losses > 2) {
    s.message = t("lag_unstable");
    s.message_color = LAG_ORANGE;
  } else if (s.ping && *s.ping > HIGH_PING_MS) {
    s.message = t("lag_high");
    s.message_color = LAG_ORANGE;
  } else {
    s.message_color = LAG_GREY;
  }
  return s;
}

// Does not settle, so pauses still pending are missing from the result. Without samples in the
// window, avg, min and max stay unset rather than zero.
LagHistory LagMonitor::history(double now, double window) const {
  LagHistory h;
  h.window = window;
  h.now = now;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < samples_.size(); ++i) {
      if (now - samples_[i].first <= window) h.pings.push_back(samples_[i]);
    }
    for (size_t i = 0; i < events_.size(); ++i) {
      if (now - events_[i].at <= window) h.stalls.push_back(events_[i]);
    }
  }
  if (!h.pings.empty()) {
    double sum = 0, lo = h.pings.front().second, hi = lo;
    for (const auto& [t, ms] : h.pings) {
      sum += ms;
      lo = std::min(lo, ms);
      hi = std::max(hi, ms);
    }
    h.avg = sum / static_cast<double>(h.pings.size());
    h.min = lo;
    h.max = hi;
  }
  for (const auto& e : h.stalls) {
    if (!e.mine)
      ++h.silent;
    else if (*e.mine)
      ++h.mine;
    else
      ++h.server;
  }
  return h;
}

LagMonitor::Usage LagMonitor::usage() const {
  std::lock_guard lock(mu_);
  Usage u;
  u.samples = samples_.size();
  u.losses = losses_.size();
  u.pending = pending_.size();
  u.events = events_.size();
  u.flows = flows_.size();
  // Node: the key/value pair plus the next pointer and cached hash libstdc++ keeps.
  const size_t node = sizeof(std::pair<const FlowKey, FlowState>) + 2 * sizeof(void*);
  // An estimate from capacities rather than sizes, since reserved space is held too. Memory that
  // strings inside events allocate for themselves is not included.
  u.bytes = sizeof(*this) + samples_.capacity() * sizeof(std::pair<double, double>) +
            losses_.capacity() * sizeof(double) + pending_.capacity() * sizeof(Pending) +
            events_.capacity() * sizeof(StallEvent) + flows_.size() * node +
            flows_.bucket_count() * sizeof(void*);
  return u;
}

}  // namespace vantrel
