#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <stdexcept>

#include "bytes.hpp"
#include "capture/pipeline.hpp"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Stream bytes named by their sequence number, so every chunk can be checked for content.
Bytes span_of(uint32_t seq, size_t len) {
  Bytes b(len);
  for (size_t i = 0; i < len; ++i) b[i] = uint8_t((seq + i) * 7 + 3);
  return b;
}

struct Chunk {
  uint32_t seq;
  size_t len;
  uint32_t missing = 0;  // bytes lost right before it
};

struct Step {
  uint32_t seq;
  size_t len;
  std::vector<Chunk> want;
  bool lost;
  size_t pending;
  double ts = 0;  // capture time
};

void run_steps(Reassembler& r, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i);
    auto got = r.feed(s.seq, span_of(s.seq, s.len), s.ts);
    ASSERT_EQ(got.size(), s.want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first, span_of(s.want[k].seq, s.want[k].len)) << "chunk " << k;
      EXPECT_EQ(got[k].second, s.want[k].missing) << "chunk " << k;
    }
    EXPECT_EQ(r.lost, s.lost);
    EXPECT_EQ(r.pending_count(), s.pending);
  }
}

}  // namespace

TEST(Reassembler, OrdersOverlapsAndWraps) {
  constexpr uint32_t N = 1000;
  constexpr uint32_t W = 0xFFFFFFF8u;
  struct Case {
    const char* name;
    std::optional<uint32_t> next;
    std::vector<Step> steps;
  } cases[] = {
      {"first segment is delivered whatever its number",
       {},
       {{0x12345678, 5, {{0x12345678, 5}}, false, 0},
        {0x1234567D, 3, {{0x1234567D, 3}}, false, 0}}},
      {"retransmission yields nothing",
       N,
       {{N, 10, {{N, 10}}, false, 0}, {N, 10, {}, true, 0}, {N + 2, 5, {}, true, 0}}},
      {"overlap with the delivered end yields its tail",
       N,
       {{N, 10, {{N, 10}}, false, 0}, {N + 5, 10, {{N + 10, 5}}, true, 0}}},
      {"holes filled backwards release all in stream order",
       N,
       {{N + 20, 10, {}, true, 1},
        {N + 10, 10, {}, true, 2},
        {N, 10, {{N, 10}, {N + 10, 10}, {N + 20, 10}}, false, 0}}},
      {"wrap past 2^32 - 1", W, {{W, 16, {{W, 16}}, false, 0}, {8, 4, {{8, 4}}, false, 0}}},
      {"waiting across the wrap", W, {{8, 4, {}, true, 1}, {W, 16, {{W, 16}, {8, 4}}, false, 0}}},
      {"behind across the wrap keeps the unseen tail", 4, {{0xFFFFFFFEu, 10, {{4, 4}}, true, 0}}},
      {"waiting segment overlapped by the new data gives its tail",
       N,
       {{N + 5, 10, {}, true, 1}, {N, 8, {{N, 8}, {N + 8, 7}}, false, 0}}},
      {"waiting segment wholly covered is dropped",
       N,
       {{N + 2, 3, {}, true, 1}, {N, 10, {{N, 10}}, false, 0}}},
      {"drain follows the stored order",
       N,
       {{N + 8, 10, {}, true, 1},
        {N + 5, 10, {}, true, 2},
        {N, 8, {{N, 8}, {N + 8, 10}}, false, 0}}},
      {"same number replaces in place",
       N,
       {{N + 5, 3, {}, true, 1},
        {N + 8, 10, {}, true, 2},
        {N + 5, 10, {}, true, 2},
        {N, 8, {{N, 8}, {N + 8, 7}, {N + 15, 3}}, false, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler r;
    r.next = c.next;
    run_steps(r, c.steps);
  }
}

TEST(Reassembler, GivesUpAHoleOnceItsOldestWaitingSegmentWaitedTooLong) {
  constexpr uint32_t N = 1000;
  constexpr double W = HOLE_WAIT;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"filled after exactly the wait",
       {{N + 10, 10, {}, true, 1, 0.0}, {N, 10, {{N, 10}, {N + 10, 10}}, false, 0, W}}},
      {"given up before the packet that comes later; its resend is then behind",
       {{N + 10, 10, {}, true, 1, 0.0},
        {N + 20, 10, {}, true, 2, W - 0.1},
        {N + 30, 10, {{N + 10, 10, 10}, {N + 20, 10}, {N + 30, 10}}, false, 0, W + 0.5},
        {N, 10, {}, true, 0, W + 0.6}}},
      {"each hole by the oldest segment behind it",
       {{N + 10, 10, {}, true, 1, 0.0},
        {N + 30, 10, {}, true, 2, 1.5},  // a second hole at N+20
        {N + 100, 5, {{N + 10, 10, 10}}, true, 2, W + 0.1},
        {N + 200, 1, {{N + 30, 10, 10}}, true, 2, W + 1.6},
        {N + 40, 60, {{N + 40, 60}, {N + 100, 5}}, false, 1, W + 1.7},
        {N + 105, 95, {{N + 105, 95}, {N + 200, 1}}, false, 0, W + 1.8}}},
      {"a resend that replaces a waiting segment keeps its first time",
       {{N + 10, 5, {}, true, 1, 0.0},
        {N + 10, 10, {}, true, 1, 1.5},
        {N + 50, 1, {{N + 10, 10, 10}}, true, 1, W + 0.1}}},
      {"capture time going back gives nothing up",
       {{N + 10, 10, {}, true, 1, 100.0},
        {N + 20, 10, {}, true, 2, 90.0},
        {N + 40, 10, {{N + 10, 10, 10}, {N + 20, 10}}, true, 1, 100.0 + W + 0.1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler r;
    r.next = N;
    run_steps(r, c.steps);
  }
}

TEST(Reassembler, SameBytesCutDifferentlyAreGivenUpByTheSamePacket) {
  // A hole of 10, then packets of 1000 bytes every 0.4 s, whole or cut into pieces of 7 that
  // keep their packet's time: the hole is given up by the packet at 2.4 s, the first that comes
  // more than HOLE_WAIT after the first waiting one, and the same bytes come out of each packet.
  constexpr uint32_t N = 0xFFFFF000u;  // crosses the wrap
  std::vector<std::vector<std::pair<Bytes, uint32_t>>> by_packet[2];
  for (int cut : {0, 1}) {
    Reassembler r;
    r.next = N;
    for (uint32_t i = 0; i < 9; ++i) {
      const uint32_t at = N + 10 + 1000 * i;
      const double ts = double(i) * 0.4;
      auto& out = by_packet[cut].emplace_back();
      Bytes released;
      uint32_t missing = 0;
      for (uint32_t k = 0; k < 1000; k += cut ? 7 : 1000) {
        const uint32_t n = std::min<uint32_t>(cut ? 7 : 1000, 1000 - k);
        for (auto& [c, m] : r.feed(at + k, span_of(at + k, n), ts)) {
          missing += m;
          released.insert(released.end(), c.begin(), c.end());
        }
      }
      if (!released.empty()) out.emplace_back(std::move(released), missing);
    }
  }
  EXPECT_EQ(by_packet[0], by_packet[1]);
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    if (i < 6) {
      EXPECT_TRUE(by_packet[0][i].empty());
    } else {
      ASSERT_EQ(by_packet[0][i].size(), 1u);
      const uint32_t from = i == 6 ? 0 : uint32_t(i);
      EXPECT_EQ(by_packet[0][i][0].first,
                span_of(N + 10 + 1000 * from, 1000 * (uint32_t(i) + 1 - from)));
      EXPECT_EQ(by_packet[0][i][0].second, i == 6 ? 10u : 0u);
    }
  }
}

TEST(Reassembler, GivesUpTheHoleWhenTheWaitingBytesPassTheBackstop) {
  constexpr uint32_t N = 0xFFFFFF00u;  // the run crosses the wrap too
  constexpr uint32_t S = MAX_PENDING / 256;
  Reassembler r;
  r.next = N;
  // Hole at [N, N+20); waiting segments of S bytes at N+20+Sk for k in 0..256 except 50, newest
  // first: exactly MAX_PENDING bytes wait, all within the time a hole may wait.
  for (uint32_t k = 257; k-- > 0;) {
    if (k == 50) continue;
    auto got = r.feed(N + 20 + S * k, span_of(N + 20 + S * k, S), 1.0);
    ASSERT_TRUE(got.empty());
    ASSERT_TRUE(r.lost);
  }
  ASSERT_EQ(r.pending_bytes(), MAX_PENDING);

  // One byte more gives the hole up.
  const uint32_t far = N + 20 + 300 * S;
  auto got = r.feed(far, span_of(far, 1), 1.0);
  ASSERT_EQ(got.size(), 50u);  // the nearest after the 20 missing bytes, then k = 1..49
  EXPECT_EQ(got[0].second, 20u);
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].first, span_of(N + 20 + S * uint32_t(k), S)) << k;
    if (k) {
      EXPECT_EQ(got[k].second, 0u) << k;
    }
  }
  EXPECT_TRUE(r.lost);
  EXPECT_EQ(*r.next, N + 20 + 50 * S);
  EXPECT_EQ(r.pending_count(), 207u);

  got = r.feed(N + 20 + 50 * S, span_of(N + 20 + 50 * S, S), 1.0);
  ASSERT_EQ(got.size(), 207u);  // the filled hole and k = 51..256; `far` still waits
  EXPECT_FALSE(r.lost);
  for (const auto& c : got) EXPECT_EQ(c.second, 0u);
  EXPECT_EQ(*r.next, N + 20 + 257 * S);
  EXPECT_EQ(r.pending_count(), 1u);
}

TEST(Reassembler, SameBytesInMoreSegmentsPassTheBackstopAtTheSameByte) {
  // The bytes after a hole of 10 arrive in order at one time, once in segments of 4096 bytes and
  // once in segments of 37: the hole is given up by the segment holding byte MAX_PENDING + 1
  // after it.
  constexpr uint32_t N = 5000;
  for (uint32_t seg : {4096u, 37u}) {
    SCOPED_TRACE(seg);
    Reassembler r;
    r.next = N;
    uint32_t at = N + 10;
    std::vector<std::pair<Bytes, uint32_t>> got;
    while (got.empty()) {
      got = r.feed(at, span_of(at, seg), 0.5);
      at += seg;
    }
    const uint32_t pushed_over = N + 10 + uint32_t(MAX_PENDING);  // the first byte too many
    EXPECT_LE(at - seg, pushed_over);
    EXPECT_GT(at, pushed_over);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].second, 10u);
    Bytes all;
    for (const auto& [c, gap] : got) all.insert(all.end(), c.begin(), c.end());
    EXPECT_EQ(all, span_of(N + 10, at - N - 10));
    EXPECT_EQ(r.pending_count(), 0u);
  }
}

namespace {

// The reassembly rules read literally: stored order, passes, the nearest segment given up once
// the first stored has waited too long or too much waits.
struct Reference {
  struct Waiting {
    uint32_t seq;
    Bytes data;
    double ts;
  };
  using Out = std::vector<std::pair<Bytes, uint32_t>>;
  std::optional<uint32_t> next;
  std::vector<Waiting> pending;
  bool lost = false;

  Out feed(uint32_t seq, Bytes data, double ts) {
    Out out;
    lost = false;
    if (!next) next = seq;
    while (!pending.empty() && waited_too_long(ts, pending.front().ts)) give_up(out);
    uint32_t d = seq - *next;
    if (d >= 0x80000000u) {
      lost = true;
      const uint32_t over = *next - seq;
      if (over >= data.size()) return out;
      data.erase(data.begin(), data.begin() + over);
      d = 0;
    }
    if (d == 0) {
      *next += uint32_t(data.size());
      out.emplace_back(std::move(data), 0);
      drain(out);
      return out;
    }
    lost = true;
    auto same = std::find_if(pending.begin(), pending.end(),
                             [&](const Waiting& p) { return p.seq == seq; });
    if (same != pending.end()) {
      same->data = std::move(data);
    } else {
      pending.push_back({seq, std::move(data), ts});
    }
    auto held = [&] {
      size_t n = 0;
      for (const auto& p : pending) n += p.data.size();
      return n;
    };
    while (held() > MAX_PENDING) give_up(out);
    return out;
  }

  void give_up(Out& out) {
    auto near = pending.begin();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (uint32_t(it->seq - *next) < uint32_t(near->seq - *next)) near = it;
    }
    const uint32_t missing = near->seq - *next;
    *next = near->seq + uint32_t(near->data.size());
    out.emplace_back(std::move(near->data), missing);
    pending.erase(near);
    drain(out);
  }

  void drain(Out& out) {
    for (bool removed = true; removed && !pending.empty();) {
      removed = false;
      for (size_t i = 0; i < pending.size();) {
        const uint32_t dist = pending[i].seq - *next;
        if (dist != 0 && dist < 0x80000000u) {
          ++i;
          continue;
        }
        auto p = std::move(pending[i]);
        pending.erase(pending.begin() + ptrdiff_t(i));
        removed = true;
        const uint32_t over = *next - p.seq;
        if (over < p.data.size()) {
          *next += uint32_t(p.data.size() - over);
          out.emplace_back(Bytes(p.data.begin() + over, p.data.end()), 0);
        }
      }
    }
  }
};

}  // namespace

TEST(Reassembler, MatchesTheRulesOnRandomArrivals) {
  // Segments of a stream crossing the wrap arrive shuffled, repeated, overlapping and missing,
  // a few milliseconds to a few hundred apart and now and then after a pause of seconds; sizes
  // from one byte to a few thousand. Holes are filled late, given up, and resent after that.
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const uint32_t base = 0xFFFF0000u + uint32_t(rng() % 0x20000);
    std::vector<std::pair<uint32_t, size_t>> segs;
    for (uint32_t at = base; segs.size() < 400;) {
      const size_t len = rng() % 4 == 0 ? 1 + rng() % 4 : 1 + rng() % 3000;
      segs.emplace_back(at, len);
      at += uint32_t(len);
    }
    std::vector<std::pair<uint32_t, size_t>> arrivals;
    for (size_t i = 0; i < segs.size(); ++i) {
      if (rng() % 25 == 0) continue;  // lost
      auto s = segs[i];
      if (rng() % 10 == 0) s = {s.first - uint32_t(rng() % 50), s.second + 30};  // overlap
      arrivals.push_back(s);
      if (rng() % 15 == 0) arrivals.push_back(segs[rng() % (i + 1)]);  // a repeat
    }
    for (size_t i = 0; i + 1 < arrivals.size(); ++i) {
      if (rng() % 6 == 0)
        std::swap(arrivals[i],
                  arrivals[i + 1 + rng() % std::min<size_t>(8, arrivals.size() - i - 1)]);
    }
    Reassembler r;
    Reference want;
    double ts = 1768075200.0;
    for (const auto& [seq, len] : arrivals) {
      ts += rng() % 40 == 0 ? 1.5 + (rng() % 1000) * 1e-3 : (rng() % 300) * 1e-3;
      const Bytes data = span_of(seq, len);
      const auto got = r.feed(seq, data, ts);
      const auto ref = want.feed(seq, data, ts);
      ASSERT_EQ(got, ref);
      ASSERT_EQ(r.lost, want.lost);
      ASSERT_EQ(r.next, want.next);
      ASSERT_EQ(r.pending_count(), want.pending.size());
    }
  }
}

TEST(Reassembler, SinkFailureLetsWhatWaitsGoAndLeavesItUsable) {
  constexpr uint32_t N = 1000;
  Reassembler r;
  r.next = N;
  r.feed(N + 10, span_of(N + 10, 10), 0.0);
  r.feed(N + 30, span_of(N + 30, 10), 0.0);
  int calls = 0;
  auto failing = [&](std::span<const uint8_t>, uint32_t) {
    if (++calls == 2) throw std::runtime_error("consumer");
  };
  EXPECT_THROW(r.feed(N, span_of(N, 10), 0.1, failing), std::runtime_error);
  EXPECT_EQ(r.pending_count(), 0u);
  EXPECT_EQ(r.pending_bytes(), 0u);
  // The stream goes on after the chunk that failed; holes wait and are given up as before.
  EXPECT_EQ(r.feed(N + 20, span_of(N + 20, 10), 0.2),
            (std::vector<std::pair<Bytes, uint32_t>>{{span_of(N + 20, 10), 0}}));
  EXPECT_TRUE(r.feed(N + 50, span_of(N + 50, 5), 0.3).empty());
  EXPECT_EQ(r.feed(N + 60, span_of(N + 60, 5), 2.5),
            (std::vector<std::pair<Bytes, uint32_t>>{{span_of(N + 50, 5), 20}}));
  EXPECT_EQ(r.pending_count(), 1u);
}

TEST(Reassembler, PassesInOrderDataThroughWithoutCopy) {
  Reassembler r;
  const Bytes a = span_of(50, 20);
  std::vector<const uint8_t*> seen;
  auto sink = [&](std::span<const uint8_t> c, uint32_t) { seen.push_back(c.data()); };
  r.feed(50, a, 0.0, sink);
  r.feed(60, a, 0.0, sink);  // overlaps by ten: the tail is a view of the same buffer
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], a.data());
  EXPECT_EQ(seen[1], a.data() + 10);
  EXPECT_EQ(r.pending_count(), 0u);
}
