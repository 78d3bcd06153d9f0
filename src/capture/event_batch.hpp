#pragma once
// The events of a run of packets, in the order the pipeline decoded them, with the segment
// notes of those packets in their places among them. Slots are reused: a batch that is cleared
// and filled again writes each event over the one before it, so a steady stream of hits
// allocates nothing.

#include <cstddef>
#include <span>
#include <vector>

#include "capture/flow_key.hpp"
#include "protocol/events.hpp"

namespace vantrel {

struct SegmentNote {
  FlowKey key;
  double ts = 0;
  bool has_data = false;
  bool lost = false;
  size_t before = 0;  // the number of the batch's events that came before it
};

class EventBatch {
 public:
  // Whether the pipeline notes segments in this batch (a hub wants them, a bare meter does not).
  explicit EventBatch(bool segments = false) : segments_(segments) {}

  // A slot for the next event, holding whatever was there before.
  TimedEvent& add(double ts) {
    if (n_ == items_.size()) items_.emplace_back();
    TimedEvent& e = items_[n_++];
    e.ts = ts;
    return e;
  }
  // Takes back the slot of the last add.
  void drop_last() { --n_; }
  void note_segment(const FlowKey& key, double ts, bool has_data, bool lost) {
    if (segments_) notes_.push_back({key, ts, has_data, lost, n_});
  }
  void clear() {
    n_ = 0;
    notes_.clear();
    last_ts = 0;
  }

  std::span<const TimedEvent> events() const { return {items_.data(), n_}; }
  const std::vector<SegmentNote>& segments() const { return notes_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0 && notes_.empty(); }
  bool notes_segments() const { return segments_; }

  // Capture time of the last packet fed into the batch.
  double last_ts = 0;

 private:
  std::vector<TimedEvent> items_;
  size_t n_ = 0;
  std::vector<SegmentNote> notes_;
  bool segments_ = false;
};

// Hands the batch's events and segment notes to `on_event` and `on_segment` in their order.
template <class OnEvent, class OnSegment>
void for_each_in_order(const EventBatch& b, OnEvent&& on_event, OnSegment&& on_segment) {
  const auto events = b.events();
  size_t i = 0;
  for (const SegmentNote& s : b.segments()) {
    for (; i < s.before; ++i) on_event(events[i].event, events[i].ts);
    on_segment(s.key, s.ts, s.has_data, s.lost);
  }
  for (; i < events.size(); ++i) on_event(events[i].event, events[i].ts);
}

}  // namespace vantrel
