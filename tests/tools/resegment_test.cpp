// The synthesizer's streams cut into other segments: the splitter's frames and counters, and the
// pipeline's events, stay what they are; the streams joined at awkward points come out whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "platform/bytes.hpp"
#include "protocol/event_json.hpp"
#include "shell/json.hpp"
#include "synth/scenario.hpp"

namespace vantrel::synth {
namespace {

using Bytes = std::vector<uint8_t>;

struct Framed {
  std::vector<std::string> frames;
  Stats stats;
  bool operator==(const Framed&) const = default;
};

void PrintTo(const Framed& f, std::ostream* os) {
  *os << f.frames.size() << " frames, " << format_counters(f.stats);
}

// A fresh splitter fed `bytes` in pieces of the given sizes, then the rest in one piece.
Framed frame_pieces(std::span<const uint8_t> bytes, const std::vector<size_t>& sizes) {
  Framed out;
  Framer fr(
      [&](uint16_t op, std::span<const uint8_t> p, bool b) {
        out.frames.push_back(frame_line({op, p.size(), b, std::nullopt}));
      },
      &out.stats);
  size_t at = 0;
  for (size_t n : sizes) {
    n = std::min(n, bytes.size() - at);
    fr.feed(bytes.subspan(at, n));
    at += n;
  }
  fr.feed(bytes.subspan(at));
  return out;
}

// Where the capture begins in a connection's server stream.
size_t join_of(const Capture& cap, int conn) {
  for (const auto& f : cap.faults) {
    if (f.kind == "midstream" && f.conn == conn) {
      return f.seq - (cap.conns[size_t(conn)].server_isn + 1);
    }
  }
  return 0;
}

// The ground truth of one connection: the frames of its top frames that come out.
std::vector<std::string> truth_of(const Capture& cap, int conn) {
  std::vector<std::string> out;
  const auto& c = cap.conns[size_t(conn)];
  for (size_t t = 0; t < c.wire.tops.size(); ++t) {
    if (cap.analysis.emitted[size_t(conn)][t] < 0) continue;
    for (const auto& s : c.wire.frames[t].seen) out.push_back(frame_line(s));
  }
  return out;
}

std::vector<size_t> segment_sizes(const Conn& c, size_t from) {
  std::vector<size_t> out;
  for (const auto& s : c.segs) {
    if (s.off >= from) out.push_back(s.len);
  }
  return out;
}

TEST(Joins, EnvelopesJoinedMidStreamComeOutWhole) {
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    const Capture cap = build_scenario("joins", seed);
    const Conn& c = cap.conns[0];
    const size_t from = join_of(cap, 0);
    ASSERT_GT(from, 0u);
    const auto bytes = std::span<const uint8_t>(c.wire.bytes).subspan(from);
    // One envelope per segment, as the capture has them.
    const Framed got = frame_pieces(bytes, segment_sizes(c, from));
    EXPECT_EQ(got, frame_pieces(bytes, {}));
    EXPECT_EQ(got.frames, truth_of(cap, 0));
    // Every top frame after the join comes out, and every envelope header is read.
    size_t tops = 0;
    for (const auto& t : c.wire.tops) tops += t.off >= from;
    EXPECT_GT(tops, 100u);
    EXPECT_EQ(got.stats.frames, tops);
    EXPECT_EQ(got.stats.skipped, 0u);
    EXPECT_EQ(got.stats.envelopes, segment_sizes(c, from).size());
  }
}

TEST(Joins, LongFirstFrameHoldingFramesIsKept) {
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    const Capture cap = build_scenario("joins", seed);
    const Conn& c = cap.conns[1];
    const Framed got = frame_pieces(c.wire.bytes, segment_sizes(c, 0));
    EXPECT_EQ(got, frame_pieces(c.wire.bytes, {}));
    ASSERT_FALSE(got.frames.empty());
    EXPECT_EQ(got.frames[0], "0738 7999 0");
    EXPECT_EQ(got.frames, truth_of(cap, 1));
    EXPECT_EQ(got.stats.frames, c.wire.tops.size());
    EXPECT_EQ(c.segs[0].len, 1460u);
  }
}

TEST(Joins, SegmentEndingAfterF3FFChangesNothing) {
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    const Capture cap = build_scenario("joins", seed);
    const Conn& c = cap.conns[2];
    const size_t from = join_of(cap, 2);
    const auto bytes = std::span<const uint8_t>(c.wire.bytes).subspan(from);
    const auto sizes = segment_sizes(c, from);
    // The capture's first segment holds the first frame and the next one's length and F3 FF.
    size_t first = 0;
    while (c.wire.tops[first].off < from) ++first;
    const auto& next = c.wire.tops[first + 1];
    ASSERT_EQ(c.wire.frames[first + 1].seen[0].opcode, 0xF3FF);
    ASSERT_EQ(sizes[0], next.off + size_t(next.width) + 2 - from);
    const Framed got = frame_pieces(bytes, sizes);
    EXPECT_EQ(got, frame_pieces(bytes, {}));
    EXPECT_EQ(got.frames, truth_of(cap, 2));
    // No pair at the first frame: both are passed over, the search aligns on the frame after.
    EXPECT_EQ(got.stats.skipped, next.last + 1 - from);
    EXPECT_EQ(got.stats.frames, c.wire.tops.size() - first - 2);
  }
}

// --- Every scenario, cut into other segments.

const std::vector<std::string>& all_scenarios() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& s : scenario_list()) v.emplace_back(s.name);
    return v;
  }();
  return names;
}

Capture scenario(const std::string& name, uint64_t seed) {
  return build_scenario(name, seed, 1.0);  // "big" at one megabyte
}

// A packet cut into packets of the given payload sizes, with the same headers and time.
std::vector<Bytes> split_packet(std::span<const uint8_t> pkt, std::mt19937& rng, int mode) {
  const auto seg = parse_ip_tcp(pkt);
  if (!seg || seg->payload.size() < 2) return {Bytes(pkt.begin(), pkt.end())};
  const size_t head = size_t(seg->payload.data() - pkt.data());
  std::vector<Bytes> out;
  for (size_t at = 0; at < seg->payload.size();) {
    size_t n = mode == 0 ? 1 : 1 + rng() % (rng() % 4 == 0 ? 3 : 700);
    n = std::min(n, seg->payload.size() - at);
    Bytes p(pkt.begin(), pkt.begin() + ptrdiff_t(head));
    p.insert(p.end(), seg->payload.begin() + ptrdiff_t(at),
             seg->payload.begin() + ptrdiff_t(at + n));
    store_be16(p.data() + IP_TOTAL_LEN_AT, uint16_t(p.size()));
    store_be32(p.data() + ip_header_len(p.data()) + TCP_SEQ_AT, seg->seq + uint32_t(at));
    out.push_back(std::move(p));
    at += n;
  }
  return out;
}

struct Through {
  std::vector<std::string> frames;
  Json events = Json::array();
  Stats stats;
};

Through through_pipeline(const Bytes& file, std::mt19937* rng, int mode) {
  Through r;
  Pipeline pl([&](const Event& e, double ts) { r.events.push_back(event_to_json(e, ts)); }, nullptr,
              {},
              [&](uint16_t op, std::span<const uint8_t> p, double, bool b) {
                r.frames.push_back(frame_line({op, p.size(), b, std::nullopt}));
              });
  auto reader = PcapReader::from_bytes(file);
  PcapPacket pkt;
  while (reader.next(pkt)) {
    if (!rng) {
      pl.process(pkt.data, pkt.ts);
      continue;
    }
    for (const auto& piece : split_packet(pkt.data, *rng, mode)) pl.process(piece, pkt.ts);
  }
  r.stats = pl.stats();
  return r;
}

TEST(Resegment, SmallerSegmentsGiveTheGroundTruth) {
  // More, smaller segments of the same bytes at the same times: the same frames and events at
  // the same times, the same counters; also when a hole is given up behind them.
  std::mt19937 rng(3);
  for (const auto& name : all_scenarios()) {
    for (uint64_t seed : {1, 2}) {
      SCOPED_TRACE(name + " " + std::to_string(seed));
      const Capture cap = scenario(name, seed);
      const FileFormat f;
      const auto truth = truth_json(cap, f);
      const Bytes file = capture_bytes(cap, f);
      for (int mode : {0, 1}) {
        if (mode == 0 && name == "big") continue;  // a megabyte of one-byte packets: slow, no news
        const Through got = through_pipeline(file, &rng, mode);
        for (const auto& [k, v] : got.stats.as_dict()) {
          EXPECT_EQ(truth["counters"][k].get<uint64_t>(), v) << k << " mode " << mode;
        }
        if (cap.repeat > 1) {
          EXPECT_EQ(got.frames.size(), truth["frame_count"].get<size_t>());
          continue;
        }
        EXPECT_EQ(got.frames, truth["frames"].get<std::vector<std::string>>()) << mode;
        EXPECT_EQ(got.events, truth["events"]) << mode;
      }
    }
  }
}

// What the reassembler delivers on each flow from its start to its end: the bytes, the pieces
// they came in, and where bytes were lost before them.
struct Delivered {
  Bytes bytes;
  std::vector<size_t> pieces;
  std::vector<size_t> gaps;  // offsets into bytes
};

std::vector<Delivered> delivered(const Bytes& file) {
  std::vector<Delivered> out;
  std::unordered_map<FlowKey, std::pair<size_t, Reassembler>, FlowKeyHash> flows;
  auto reader = PcapReader::from_bytes(file);
  PcapPacket pkt;
  while (reader.next(pkt)) {
    const auto seg = parse_ip_tcp(pkt.data);
    if (!seg || is_web_port(seg->key.sport)) continue;
    auto it = flows.find(seg->key);
    if (it == flows.end() || seg->syn) {
      out.emplace_back();
      it = flows.insert_or_assign(seg->key, std::make_pair(out.size() - 1, Reassembler{})).first;
      if (seg->syn) it->second.second.next = seg->seq + 1;
    }
    Delivered& d = out[it->second.first];
    if (!seg->payload.empty()) {
      it->second.second.feed(seg->seq, seg->payload, pkt.ts,
                             [&](std::span<const uint8_t> c, uint32_t missing) {
                               if (missing) d.gaps.push_back(d.bytes.size());
                               d.bytes.insert(d.bytes.end(), c.begin(), c.end());
                               d.pieces.push_back(c.size());
                             });
    }
    if (seg->end) flows.erase(it);
  }
  return out;
}

// Frames the flows with pieces cut by `cut` (given the bytes before the next gap), one
// splitter per flow sharing one counter record, as the pipeline has them.
template <class Cut>
Framed frame_flows(const std::vector<Delivered>& flows, Cut cut) {
  Framed out;
  for (const auto& d : flows) {
    Framer fr(
        [&](uint16_t op, std::span<const uint8_t> p, bool b) {
          out.frames.push_back(frame_line({op, p.size(), b, std::nullopt}));
        },
        &out.stats);
    size_t at = 0, g = 0;
    while (at < d.bytes.size()) {
      if (g < d.gaps.size() && d.gaps[g] == at) {
        fr.lose();
        ++g;
      }
      const size_t stop = g < d.gaps.size() ? d.gaps[g] : d.bytes.size();
      const size_t n = std::min(cut(stop - at), stop - at);
      fr.feed(std::span<const uint8_t>(d.bytes).subspan(at, n));
      at += n;
    }
  }
  return out;
}

TEST(Resegment, AnyCutOfTheDeliveredBytesGivesTheSameFrames) {
  std::mt19937 rng(5);
  for (const auto& name : all_scenarios()) {
    for (uint64_t seed : {1, 2}) {
      SCOPED_TRACE(name + " " + std::to_string(seed));
      const Capture cap = scenario(name, seed);
      const auto truth = truth_json(cap, FileFormat{});
      const auto flows = delivered(capture_bytes(cap, FileFormat{}));
      // As delivered: the pipeline's own pieces.
      std::vector<size_t> pieces;
      for (const auto& d : flows) pieces.insert(pieces.end(), d.pieces.begin(), d.pieces.end());
      size_t next_piece = 0;
      const Framed want = frame_flows(flows, [&](size_t) { return pieces[next_piece++]; });
      for (const auto& [k, v] : want.stats.as_dict()) {
        EXPECT_EQ(truth["counters"][k].get<uint64_t>(), v) << k;
      }
      EXPECT_EQ(frame_flows(flows, [](size_t rest) { return rest; }), want) << "one piece";
      EXPECT_EQ(frame_flows(flows, [](size_t) { return size_t(1); }), want) << "bytes";
      for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(
            frame_flows(
                flows,
                [&](size_t) {
                  const unsigned k = rng() % 10;
                  return size_t(1 + (k < 3 ? rng() % 3 : k < 8 ? rng() % 1500 : rng() % 65536));
                }),
            want)
            << "random " << r;
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::synth
