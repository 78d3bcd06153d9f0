#pragma once
// Per-direction reassembly, and the packet pipeline that turns the server's packets into frames
// and game events.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture/event_batch.hpp"
#include "capture/flow_key.hpp"
#include "capture/ip_tcp.hpp"
#include "protocol/events.hpp"
#include "protocol/wire.hpp"

namespace vantrel {

inline constexpr uint32_t SEQ_MASK = 0xFFFFFFFFu;
// A hole is given up once the oldest segment waiting behind it has waited longer than this, in
// capture time. TCP resends a lost segment after three duplicate ACKs, about one round trip
// later, or else when its retransmission timer runs out, which RFC 6298 keeps at 1 s or more
// (servers commonly run it down to 200-300 ms). 2 s lets a timer-driven resend arrive over a
// slow path, or a fast resend that was itself lost once; a hole that outlasts it is not coming
// back, and waiting longer only holds back the fight behind it. Time, not segments or bytes,
// so that the rule does not depend on how the stream was cut: a live capture sees segments
// merged into up to 64 KiB, and a busy raid sends far more than a few segments in that time.
// Waits are compared in whole microseconds, the resolution of most capture files, so that two
// packets exactly HOLE_WAIT apart are never judged further apart by the rounding of their times.
inline constexpr double HOLE_WAIT = 2.0;
bool waited_too_long(double now, double since);
// Memory backstop, per flow: bytes that may wait behind holes, far more than a game connection
// receives in HOLE_WAIT; the segment that brings more gives the nearest hole up at once.
inline constexpr size_t MAX_PENDING = size_t(4) << 20;
inline constexpr double FLOW_IDLE = 120.0;
// Most flows tracked at once: a flood of spoofed sources costs at most this many, the longest
// idle giving way to a new one. The game has a handful; a whole desktop's capture fits too.
inline constexpr size_t MAX_FLOWS = 4096;

inline bool is_web_port(uint16_t p) { return p == 80 || p == 443; }

// Stream bytes the pipeline never handed to a frame splitter, by reason: what the player needs
// to know about how much of a fight the meter did not see.
struct Drops {
  uint64_t missing = 0;    // never arrived: the holes given up
  uint64_t reset = 0;      // waiting behind a hole when a SYN started the flow afresh
  uint64_t ended = 0;      // waiting behind a hole when FIN or RST ended the flow
  uint64_t forgotten = 0;  // waiting behind a hole when the flow was forgotten (idle or evicted)

  // Name/value pairs in the fixed print order.
  std::vector<std::pair<std::string, uint64_t>> as_dict() const;
  bool operator==(const Drops&) const = default;
};

// "{'missing': 0, 'reset': 0, ...}", in the form of format_counters.
std::string format_drops(const Drops& d);

class Reassembler {
 public:
  // `chunk` is borrowed (the caller's segment or the reassembler's store) and valid only during
  // the call. `missing` is the number of bytes lost right before it: 0, or the size of the hole
  // given up.
  using Sink = std::function<void(std::span<const uint8_t> chunk, uint32_t missing)>;
  // Emits the chunks this segment releases, in stream order. In-order data is passed through
  // without a copy; only segments ahead of a hole are stored. `ts` is the packet's capture
  // time: holes whose oldest waiting segment is more than HOLE_WAIT older are given up first.
  // An error thrown by `out` reaches the caller, and whatever was waiting is let go.
  void feed(uint32_t seq, std::span<const uint8_t> data, double ts, const Sink& out);
  // Convenience form for tests and tools.
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> feed(uint32_t seq,
                                                              std::span<const uint8_t> data,
                                                              double ts);

  bool lost = false;
  std::optional<uint32_t> next;  // set it only while nothing waits
  size_t pending_count() const { return live_; }
  size_t pending_bytes() const { return held_; }

 private:
  struct Pending {
    uint32_t seq;
    std::vector<uint8_t> data;
    double ts;  // when it arrived; a segment that replaces it keeps this
    bool live;
  };
  void feed_(uint32_t seq, std::span<const uint8_t> data, double ts, const Sink& out);
  void forget_();
  void expire_(double ts, const Sink& out);
  void give_up_(const Sink& out);
  void drain_(uint32_t from, const Sink& out);
  void admit_(uint32_t from, std::set<size_t>& due);
  void kill_(size_t slot);

  std::vector<Pending> slots_;        // in the order they were stored; dead ones are skipped
  size_t front_ = 0;                  // every slot before it is dead: the oldest living one is next
  std::map<uint32_t, size_t> ahead_;  // sequence number -> slot, for every waiting segment
  size_t live_ = 0;
  size_t held_ = 0;  // bytes of the waiting segments
};

using PortSet = std::shared_ptr<const std::unordered_set<uint16_t>>;  // null: every port
// The event is valid only during the call.
using EventSink = std::function<void(const Event&, double ts)>;
using SegmentSink = std::function<void(const FlowKey&, double ts, bool has_data, bool lost)>;
// `payload` is borrowed from the splitter and valid only during the call.
using FrameTap =
    std::function<void(uint16_t opcode, std::span<const uint8_t> payload, double ts, bool bundle)>;

class Pipeline {
 public:
  explicit Pipeline(EventSink on_event, PortSet server_ports = nullptr, SegmentSink on_segment = {},
                    FrameTap on_frame = {});
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // One IPv4 packet from its IP header on. Not for concurrent calls: one thread feeds it.
  void process(std::span<const uint8_t> packet, double ts);
  // The same, but the packet's events (and its segment note, when `out` takes notes) are
  // appended to `out` instead of being handed to the callbacks: the road of a capture file,
  // whose consumer takes a whole batch at a time.
  void process(std::span<const uint8_t> packet, double ts, EventBatch& out);

  // Safe from any thread while another one runs `process`: the whole set is swapped.
  void set_server_ports(PortSet ports);
  PortSet server_ports() const;

  const Stats& stats() const { return stats_; }
  const Drops& drops() const { return drops_; }
  uint64_t packets() const { return packets_; }
  uint64_t frames_of(uint16_t opcode) const;
  std::vector<std::pair<uint16_t, uint64_t>> frames_by_op() const;  // opcodes seen, ascending
  size_t flow_count() const;
  // Flows forgotten to make room for a new one while MAX_FLOWS were tracked.
  uint64_t flows_evicted() const { return evicted_; }

 private:
  struct Flow;
  void on_frame_(uint16_t op, std::span<const uint8_t> payload, bool bundle);
  // Runs the packet; events go to out_.
  void run_(std::span<const uint8_t> packet, double ts, EventBatch* notes);
  void sweep_(double ts);
  Flow& open_flow_(const FlowKey& key);
  // `why` counts the bytes still waiting in its reassembler.
  void erase_flow_(const FlowKey& key, uint64_t Drops::*why);
  void link_newest_(Flow* f);
  void unlink_(Flow* f);

  EventSink on_event_;
  SegmentSink on_segment_;
  FrameTap on_frame_tap_;
  std::atomic<std::shared_ptr<const std::unordered_set<uint16_t>>> ports_;
  std::unordered_map<FlowKey, std::unique_ptr<Flow>, FlowKeyHash> flows_;
  // Every flow in the order of its last packet, the longest idle first.
  Flow* oldest_ = nullptr;
  Flow* newest_ = nullptr;
  uint64_t evicted_ = 0;
  Stats stats_;
  Drops drops_;
  uint64_t packets_ = 0;
  EventBatch own_;           // the events of one packet on the callback road
  EventBatch* out_ = &own_;  // where decoded events go
  std::unique_ptr<std::array<uint64_t, 65536>> by_op_;
  double now_ = 0;
  double last_sweep_ = 0;
  bool swept_ = false;
};

}  // namespace vantrel
