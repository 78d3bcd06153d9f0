// The per-packet hot path: in-order reassembly allocates nothing.

#include <algorithm>
#include <cmath>

#include "capture/pipeline.hpp"

namespace vantrel {

namespace {

constexpr uint32_t BEHIND = 0x80000000u;  // a forward distance this large means "behind"

}  // namespace

bool waited_too_long(double now, double since) {
  const double waited = now - since;
  if (!(waited > HOLE_WAIT)) return false;  // also for a time that is not a number
  if (waited > 2 * HOLE_WAIT) return true;
  return std::llround(waited * 1e6) > std::llround(HOLE_WAIT * 1e6);
}

void Reassembler::feed(uint32_t seq, std::span<const uint8_t> data, double ts, const Sink& out) {
  try {
    feed_(seq, data, ts, out);
  } catch (...) {
    // The sink failed halfway through a release: what still waits may be behind `next` or
    // half taken, so it is let go rather than kept in a state the rules do not know.
    forget_();
    throw;
  }
}

void Reassembler::forget_() {
  slots_.clear();
  ahead_.clear();
  live_ = 0;
  held_ = 0;
  front_ = 0;
}

void Reassembler::feed_(uint32_t seq, std::span<const uint8_t> data, double ts, const Sink& out) {
  lost = false;
  if (!next) next = seq;
  // Holes that waited too long are given up before this segment is looked at, so that a packet
  // cut into pieces of the same time gives up the same holes as the whole packet.
  if (live_) expire_(ts, out);
  uint32_t d = seq - *next;
  if (d >= BEHIND) {
    lost = true;
    uint32_t overlap = *next - seq;
    if (overlap >= data.size()) return;
    data = data.subspan(overlap);
    seq = *next;
    d = 0;
  }
  if (d == 0) {
    const uint32_t from = *next;
    *next += uint32_t(data.size());
    out(data, 0);
    if (live_) drain_(from, out);
  } else {
    lost = true;
    auto same = ahead_.find(seq);
    if (same != ahead_.end()) {
      Pending& p = slots_[same->second];  // keeps its place in the order
      held_ += data.size() - p.data.size();
      p.data.assign(data.begin(), data.end());
    } else {
      slots_.push_back({seq, std::vector<uint8_t>(data.begin(), data.end()), ts, true});
      ahead_.emplace(seq, slots_.size() - 1);
      ++live_;
      held_ += data.size();
    }
    while (held_ > MAX_PENDING) give_up_(out);
  }
  // Dead slots are dropped once they outnumber the living ones.
  if (slots_.size() >= 64 && slots_.size() > 2 * live_) {
    size_t w = 0;
    for (size_t r = 0; r < slots_.size(); ++r) {
      if (!slots_[r].live) continue;
      if (w != r) slots_[w] = std::move(slots_[r]);
      ahead_[slots_[w].seq] = w;
      ++w;
    }
    slots_.resize(w);
    front_ = 0;
  }
}

void Reassembler::expire_(double ts, const Sink& out) {
  while (live_) {
    while (!slots_[front_].live) ++front_;
    if (!waited_too_long(ts, slots_[front_].ts)) return;
    give_up_(out);
  }
}

// Gives up the hole before the nearest waiting segment: the stream goes on from there.
void Reassembler::give_up_(const Sink& out) {
  auto nearest = ahead_.lower_bound(*next);
  if (nearest == ahead_.end()) nearest = ahead_.begin();
  const size_t slot = nearest->second;
  ahead_.erase(nearest);
  const uint32_t from = *next;
  const uint32_t missing = slots_[slot].seq - from;
  *next = slots_[slot].seq + uint32_t(slots_[slot].data.size());
  out(slots_[slot].data, missing);
  kill_(slot);
  drain_(from, out);
}

// Moves the waiting segments that `next`, advanced from `from`, has reached into `due`.
void Reassembler::admit_(uint32_t from, std::set<size_t>& due) {
  const uint32_t moved = *next - from;
  if (moved == 0) return;
  auto it = ahead_.upper_bound(from);
  while (!ahead_.empty()) {
    if (it == ahead_.end()) it = ahead_.begin();
    const uint32_t d = it->first - from;
    if (d == 0 || d > moved) break;
    due.insert(it->second);
    it = ahead_.erase(it);
  }
}

// Releases what the advanced `next` has reached, pass after pass in stored order: a pass takes
// every segment that starts at or before `next` when its turn comes.
void Reassembler::drain_(uint32_t from, const Sink& out) {
  std::set<size_t> due;
  admit_(from, due);
  size_t pos = 0;
  while (!due.empty()) {
    auto it = due.lower_bound(pos);
    if (it == due.end()) {
      pos = 0;
      continue;
    }
    const size_t slot = *it;
    due.erase(it);
    const Pending& p = slots_[slot];
    const uint32_t overlap = *next - p.seq;
    if (overlap < p.data.size()) {
      const uint32_t before = *next;
      const auto tail = std::span<const uint8_t>(p.data).subspan(overlap);
      *next += uint32_t(tail.size());
      out(tail, 0);
      admit_(before, due);
    }
    kill_(slot);
    pos = slot + 1;
  }
}

void Reassembler::kill_(size_t slot) {
  Pending& p = slots_[slot];
  held_ -= p.data.size();
  std::vector<uint8_t>().swap(p.data);
  p.live = false;
  if (--live_ == 0) {
    slots_.clear();
    front_ = 0;
  }
}

std::vector<std::pair<std::vector<uint8_t>, uint32_t>> Reassembler::feed(
    uint32_t seq, std::span<const uint8_t> data, double ts) {
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> chunks;
  feed(seq, data, ts, [&chunks](std::span<const uint8_t> c, uint32_t missing) {
    chunks.emplace_back(std::vector<uint8_t>(c.begin(), c.end()), missing);
  });
  return chunks;
}

}  // namespace vantrel
