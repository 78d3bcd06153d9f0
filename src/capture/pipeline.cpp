/*
 * Turns IPv4 packets into game events: each accepted TCP segment goes to the flow of its key,
 * whose reassembler puts the bytes in order and whose framer cuts them into frames, which are
 * decoded as they come out. All of this runs inside one call of run_, so out_ and now_ have to be
 * set before a segment is fed, because on_frame_ reads them to place and stamp the events. The map
 * owns the flows, while a linked list through them keeps the idle order used for eviction.
 */
#include "capture/pipeline.hpp"

#include <fmt/format.h>

#include <iterator>

#include "protocol/game.hpp"

namespace vantrel {

namespace {
// In capture seconds: only packet times drive the sweep, so nothing is forgotten while no packet
// arrives.
constexpr double SWEEP_EVERY = 10.0;
}

std::vector<std::pair<std::string, uint64_t>> Drops::as_dict() const {
  return {{"missing", missing}, {"reset", reset}, {"ended", ended}, {"forgotten", forgotten}};
}

std::string format_drops(const Drops& d) {
  std::string out = "{";
  for (const auto& [name, value] : d.as_dict()) {
    if (out.size() > 1) out += ", ";
    fmt::format_to(std::back_inserter(out), "'{}': {}", name, value);
  }
  out += "}";
  return out;
}

struct Pipeline::Flow {
  // Both callbacks hold raw pointers, the sink one to this very object, so a Flow must not move;
  // the map therefore holds it through a unique_ptr.
  Flow(Pipeline* pl, Stats* stats, Drops* drops, const FlowKey& k)
      : key(k),
        framer([pl](uint16_t op, std::span<const uint8_t> payload,
                    bool bundle) { pl->on_frame_(op, payload, bundle); },
               stats),
        sink([this, drops](std::span<const uint8_t> chunk, uint32_t missing) {
          // The framer has to learn of the hole before it gets the bytes that follow it.
          if (missing) {
            drops->missing += missing;
            framer.lose();
          }
          framer.feed(chunk);
        }) {}

  FlowKey key;
  Flow* older = nullptr;  // neighbours in the pipeline's idle order
  Flow* newer = nullptr;
  Reassembler reasm;
  Framer framer;
  Reassembler::Sink sink;  // built once, so feeding a packet allocates nothing
  double last = 0;
};

Pipeline::Pipeline(EventSink on_event, PortSet server_ports, SegmentSink on_segment,
                   FrameTap on_frame)
    : on_event_(std::move(on_event)),
      on_segment_(std::move(on_segment)),
      on_frame_tap_(std::move(on_frame)),
      ports_(std::move(server_ports)),
      by_op_(std::make_unique<std::array<uint64_t, 65536>>()) {
  by_op_->fill(0);
}

Pipeline::~Pipeline() = default;

void Pipeline::set_server_ports(PortSet ports) { ports_.store(std::move(ports)); }

PortSet Pipeline::server_ports() const { return ports_.load(); }

void Pipeline::process(std::span<const uint8_t> packet, double ts) {
  own_.clear();
  out_ = &own_;
  run_(packet, ts, nullptr);
}

void Pipeline::process(std::span<const uint8_t> packet, double ts, EventBatch& out) {
  out_ = &out;
  run_(packet, ts, &out);
  out_ = &own_;
  // Set even when run_ ignored the packet.
  out.last_ts = ts;
}

void Pipeline::run_(std::span<const uint8_t> packet, double ts, EventBatch* notes) {
  auto seg = parse_ip_tcp(packet);
  if (!seg) return;
  // A reference to the whole set: a concurrent swap cannot change it under this packet.
  PortSet ports = ports_.load();
  // A null set lets every port pass, an empty one none.
  if (ports && !ports->contains(seg->key.sport)) return;
  // Both directions: a capture of both holds the client's own TLS bytes to the web server.
  if (is_web_port(seg->key.sport) || is_web_port(seg->key.dport)) return;

  ++packets_;
  now_ = ts;

  auto it = flows_.find(seg->key);
  Flow* found = it == flows_.end() ? nullptr : it->second.get();
  if (found && seg->syn) {
    // The old flow is destroyed here, so `found` must be cleared to make the lookup below open a
    // fresh one.
    erase_flow_(seg->key, &Drops::reset);
    found = nullptr;
  }
  Flow& flow = found ? *found : open_flow_(seg->key);
  if (found) {
    unlink_(found);
    link_newest_(found);
  }
  // A SYN takes up one sequence number: after SYN 1000 the first data byte is 1001. The flow is
  // always new here, so nothing is waiting yet.
  if (seg->syn) flow.reasm.next = seg->seq + 1;
  flow.last = ts;

  bool lost = false;
  bool has_data = !seg->payload.empty();
  if (has_data) {
    flow.reasm.feed(seg->seq, seg->payload, ts, flow.sink);
    lost = flow.reasm.lost;
  }
  if (notes) {
    notes->note_segment(seg->key, ts, has_data, lost);
  } else {
    // The packet's events reach the consumer before its segment, as they were decoded.
    for (const TimedEvent& e : own_.events()) on_event_(e.event, e.ts);
    own_.clear();
    if (on_segment_) on_segment_(seg->key, ts, has_data, lost);
  }
  // Comes after the feed, so that data carried by the closing segment is still delivered; `flow`
  // dangles from here on.
  if (seg->end) erase_flow_(seg->key, &Drops::ended);

  // The first accepted packet always sweeps; after a sweep at 100.0, one at 110.0 does not and one
  // at 110.5 does.
  if (!swept_ || ts - last_sweep_ > SWEEP_EVERY) sweep_(ts);
}

Pipeline::Flow& Pipeline::open_flow_(const FlowKey& key) {
  if (flows_.size() >= MAX_FLOWS && oldest_) {
    erase_flow_(oldest_->key, &Drops::forgotten);
    ++evicted_;
  }
  auto owned = std::make_unique<Flow>(this, &stats_, &drops_, key);
  Flow* f = owned.get();
  flows_.emplace(key, std::move(owned));
  link_newest_(f);
  return *f;
}

// On eviction `key` lies inside the flow being destroyed, so it must not be read after the erase.
void Pipeline::erase_flow_(const FlowKey& key, uint64_t Drops::*why) {
  auto it = flows_.find(key);
  if (it == flows_.end()) return;
  drops_.*why += it->second->reasm.pending_bytes();
  unlink_(it->second.get());
  flows_.erase(it);
}

void Pipeline::link_newest_(Flow* f) {
  f->older = newest_;
  f->newer = nullptr;
  (newest_ ? newest_->newer : oldest_) = f;
  newest_ = f;
}

// A missing neighbour means the flow was at that end of the list, so oldest_ or newest_ moves
// instead.
void Pipeline::unlink_(Flow* f) {
  (f->older ? f->older->newer : oldest_) = f->newer;
  (f->newer ? f->newer->older : newest_) = f->older;
  f->older = f->newer = nullptr;
}

void Pipeline::sweep_(double ts) {
  swept_ = true;
  last_sweep_ = ts;
  // Packet times need not rise, so every flow is judged, not only the front of the idle order.
  for (auto it = flows_.begin(); it != flows_.end();) {
    if (ts - it->second->last > FLOW_IDLE) {
      drops_.forgotten += it->second->reasm.pending_bytes();
      unlink_(it->second.get());
      it = flows_.erase(it);
    } else {
      ++it;
    }
  }
}

void Pipeline::on_frame_(uint16_t op, std::span<const uint8_t> payload, bool bundle) {
  // Counted and tapped before decoding, so frames that yield no event are included.
  ++(*by_op_)[op];
  if (on_frame_tap_) on_frame_tap_(op, payload, now_, bundle);
  TimedEvent& slot = out_->add(now_);
  bool ok = false;
  try {
    ok = parse_into(op, payload, slot.event);
  } catch (...) {
    // A decoder fault costs this frame's event, nothing more.
  }
  if (!ok) out_->drop_last();
}

uint64_t Pipeline::frames_of(uint16_t opcode) const { return (*by_op_)[opcode]; }

std::vector<std::pair<uint16_t, uint64_t>> Pipeline::frames_by_op() const {
  std::vector<std::pair<uint16_t, uint64_t>> out;
  // A 16-bit counter would wrap from 65535 to 0 and never end the loop.
  for (size_t op = 0; op < by_op_->size(); ++op) {
    if ((*by_op_)[op]) out.emplace_back(uint16_t(op), (*by_op_)[op]);
  }
  return out;
}

size_t Pipeline::flow_count() const { return flows_.size(); }

}  // namespace vantrel
