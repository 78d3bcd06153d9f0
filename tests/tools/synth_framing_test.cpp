// The synthesizer's frame layer against the real frame splitter: what each top-level frame is
// said to yield must be what the splitter emits, with the same counters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/wire.hpp"
#include "synth/framing.hpp"
#include "synth/scenario.hpp"
#include "synth/script.hpp"
#include "synth/session.hpp"

namespace vantrel::synth {
namespace {

// Compares the frames and counters that the synthesizer promises with what a fresh Framer emits
// for the same bytes. Expected and actual frames are both reduced to frame_line text, so they
// match on opcode, payload size and bundle flag. One test covers single top-level frames, nested
// bundles among them, another covers a long stream with and without envelopes, and the last covers
// client data that must yield no frame. Feeding in chunks of several sizes shows that the result
// does not depend on where the input is cut.
struct Emitted {
  std::vector<std::string> lines;
  Stats stats;
};

// Feeds `bytes` to a fresh splitter in chunks of `chunk` bytes.
Emitted split(const std::vector<uint8_t>& bytes, size_t chunk) {
  Emitted out;
  Framer f([&](uint16_t op, std::span<const uint8_t> p, bool bundle) {
    out.lines.push_back(frame_line({op, p.size(), bundle, std::nullopt}));
  });
  // The last chunk is cut to what is left: 150 bytes in chunks of 61 go in as 61, 61 and 28. The
  // chunk size must not be 0, or the loop would never advance.
  for (size_t at = 0; at < bytes.size(); at += chunk)
    f.feed(std::span<const uint8_t>(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
  out.stats = f.stats();
  return out;
}

// Builds from the inside out. The innermost bundle holds only inner, and each further level wraps
// the result as its last node, behind a tick and a filler. Levels are counted from the inside
// starting at 0, and level 0 cannot be marked. In nest(5, m, 2, 0xF9) the outermost bundle is
// level 4, so the mark lands on the third bundle from outside. The default marker_at of 0xFF lies
// beyond the depths used here and marks nothing.
BundleSpec nest(int levels, Message inner, uint8_t marker_at = 0xFF, uint8_t marker = 0) {
  BundleSpec b;
  b.nodes.push_back({std::move(inner)});
  for (int level = 1; level < levels; ++level) {
    BundleSpec up;
    up.marker = level == marker_at ? marker : 0;
    up.nodes.push_back({tick(static_cast<uint64_t>(level))});
    up.nodes.push_back({Filler{2}});
    up.nodes.push_back({std::move(b)});
    b = std::move(up);
  }
  return b;
}

TEST(SynthFraming, TopFramesYieldWhatTheSplitterEmits) {
  BundleSpec two;
  two.nodes.push_back({tick(1)});
  two.nodes.push_back({Filler{1}});
  two.nodes.push_back({death(5)});
  BundleSpec marked = two;
  marked.marker = 0xF3;
  BundleSpec five_marked = nest(4, map_load(600100));
  {
    // A marked bundle at the fifth level comes out as an ordinary frame.
    BundleSpec deepest;
    deepest.marker = 0xF5;
    deepest.nodes.push_back({tick(9)});
    BundleSpec* at = &five_marked;
    // Three steps lead from the outermost of four bundles to the innermost. This relies on nest
    // putting the inner bundle last, as std::get throws if that node holds anything else.
    for (int i = 0; i < 3; ++i) at = &std::get<BundleSpec>(at->nodes.back().v);
    at->nodes.push_back({std::move(deepest)});
  }
  struct Case {
    const char* name;
    TopFrame top;
  };
  const Case cases[] = {
      {"plain", plain_frame(tick(77))},
      {"long payload", plain_frame(other(0x0738, std::vector<uint8_t>(300, 0x41)))},
      {"bundle with filler", bundle_frame(two)},
      {"marked bundle", bundle_frame(marked)},
      {"four levels", bundle_frame(nest(4, map_load(600110)))},
      {"five levels", bundle_frame(nest(5, map_load(600110), 2, 0xF9))},
      {"fifth level marked", bundle_frame(five_marked)},
      {"declared size one over", bundle_size_off_by_one(two)},
      {"corrupt marked", marked_bundle_corrupt(0xF3, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Framed between two plain frames so the splitter is aligned around it.
    const auto head = plain_frame(tick(1)), tail = plain_frame(tick(2));
    std::vector<uint8_t> bytes = head.bytes;
    bytes.insert(bytes.end(), c.top.bytes.begin(), c.top.bytes.end());
    bytes.insert(bytes.end(), tail.bytes.begin(), tail.bytes.end());
    const auto got = split(bytes, bytes.size());
    // The expected list keeps stream order: the leading frame, whatever the case promises, then
    // the trailing frame. If the splitter lost its place inside the case, the trailing line would
    // be missing or different.
    std::vector<std::string> want = {frame_line(head.seen[0])};
    for (const auto& s : c.top.seen) want.push_back(frame_line(s));
    want.push_back(frame_line(tail.seen[0]));
    EXPECT_EQ(got.lines, want);
    // Only top-level frames count here, so the total stays 3 however many messages the middle one
    // contains and even when its bundle is bad.
    EXPECT_EQ(got.stats.frames, 3u);
    EXPECT_EQ(got.stats.bundles, static_cast<uint64_t>(c.top.bundles));
    EXPECT_EQ(got.stats.bad_bundles, static_cast<uint64_t>(c.top.bad_bundles));
  }
}

// Makes a repeatable mix of pieces whose times never go backwards. Four values of i share each 50
// ms step, so i = 9 falls at 100 ms. For n = 400 this gives 57 bundles, 343 plain frames of 1 to
// 90 payload bytes and 80 pieces without a frame.
std::vector<Piece> pieces_for_stream(size_t n) {
  std::vector<Piece> out;
  for (size_t i = 0; i < n; ++i) {
    const int64_t t = static_cast<int64_t>(i / 4) * 50 * MS;
    if (i % 7 == 3) {
      BundleSpec b;
      b.nodes.push_back({tick(i)});
      b.nodes.push_back({gauges(9, {{0, i}}, {})});
      out.push_back({t, bundle_frame(b), 0});
    } else {
      out.push_back({t, plain_frame(other(0x0738, std::vector<uint8_t>(i % 90 + 1, 0x33))), 0});
    }
    if (i % 5 == 1) out.push_back({t, {}, 2});
  }
  return out;
}

TEST(SynthFraming, EnvelopesCarryTheSameFrames) {
  Wire plain = make_wire(pieces_for_stream(400));
  // The copy is taken before wrapping, so both wires hold the same frames and differ only in the
  // envelopes.
  Wire env = plain;
  Rng r(11);
  wrap_envelopes(env, r);
  // Proves that wrapping took place, and also makes the two envelope sizes read below valid to
  // index.
  ASSERT_GT(env.envelopes.size(), 10u);
  for (size_t chunk : {size_t{1448}, size_t{97}, size_t{5000}}) {
    SCOPED_TRACE(chunk);
    // The first chunk must show three envelope headers, as the first segment does.
    const size_t first = 12 + env.envelopes[0] + env.envelopes[1];
    Emitted got;
    Framer f([&](uint16_t op, std::span<const uint8_t> p, bool bundle) {
      got.lines.push_back(frame_line({op, p.size(), bundle, std::nullopt}));
    });
    const std::span<const uint8_t> all(env.bytes);
    // The first feed is stretched to that minimum when the chunk is smaller, as can happen with
    // 97. The loop then goes on from there in regular chunks.
    size_t at = std::max(first, std::min(chunk, all.size()));
    f.feed(all.first(at));
    for (; at < all.size(); at += chunk) f.feed(all.subspan(at, std::min(chunk, all.size() - at)));
    EXPECT_EQ(got.lines, split(plain.bytes, plain.bytes.size()).lines);
    EXPECT_EQ(f.stats().envelopes, env.envelopes.size());
    // Nothing may be thrown away, so every header was recognized as one and not skipped as noise.
    EXPECT_EQ(f.stats().skipped, 0u);
  }
}

TEST(SynthFraming, ClientRequestsNeverFrame) {
  Rng r(5);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 300; ++i) {
    const auto q = client_request(r, static_cast<size_t>(r.range(2, 40)));
    bytes.insert(bytes.end(), q.begin(), q.end());
  }
  const auto got = split(bytes, 61);
  EXPECT_TRUE(got.lines.empty());
  // All but the last 5 bytes are counted as skipped once the input ends, so 6000 bytes of requests
  // would give 5995. Skipping from the very start does not count as a resync.
  EXPECT_EQ(got.stats.skipped, bytes.size() - 5);
  EXPECT_EQ(got.stats.resyncs, 0u);
}

}  // namespace
}  // namespace vantrel::synth
