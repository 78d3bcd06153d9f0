#include "protocol/wire.hpp"

#include <gtest/gtest.h>
// liblz4, the reference compressor, is not in the Windows build.
#ifndef _WIN32
#include <lz4.h>
#endif

#include <random>
#include <stdexcept>

#include "builder.hpp"
#include "platform/bytes.hpp"

namespace vantrel {
namespace {

using test::B;
using test::bundle;
using test::bundle_body;
using test::Bytes;
using test::cat;
using test::envelope;
using test::frame;
using test::frame_of_body;
using test::literal_block;

struct Got {
  uint16_t op;
  Bytes payload;
  bool bundle;
  bool operator==(const Got&) const = default;
};

void PrintTo(const Got& g, std::ostream* os) {
  *os << std::hex << g.op << std::dec << "/" << g.payload.size() << (g.bundle ? "/b" : "");
}

// A frame of a known family with `n` payload bytes of 01, which never start a frame themselves.
Bytes good(size_t n, uint16_t op = 0x0438) { return frame(op, Bytes(n, 0x01)); }
// An unknown family (20 is not one) with the same filler payload.
Bytes unknown(size_t n) { return frame(0x0420, Bytes(n, 0x01)); }

Got got_of(const Bytes& frame_bytes, bool in_bundle = false) {
  const Varint v = uvarint(frame_bytes, 0);
  const size_t w = size_t(v.width);
  return {load_be16(frame_bytes.data() + w), Bytes(frame_bytes.begin() + w + 2, frame_bytes.end()),
          in_bundle};
}

struct Harness {
  std::vector<Got> got;
  Framer fr{[this](uint16_t op, std::span<const uint8_t> p, bool b) {
    got.push_back({op, Bytes(p.begin(), p.end()), b});
  }};

  void feed(const Bytes& b) { fr.feed(b); }
  void feed_in(const Bytes& b, size_t chunk) {
    for (size_t i = 0; i < b.size(); i += chunk) {
      fr.feed(std::span<const uint8_t>(b).subspan(i, std::min(chunk, b.size() - i)));
    }
  }
  // Two frames: aligned, with both emitted and forgotten.
  void prime() {
    feed(cat({good(4), good(5)}));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(fr.aligned());
    got.clear();
  }
  const Stats& stats() const { return fr.stats(); }
};

TEST(Uvarint, Table) {
  struct Case {
    Bytes bytes;
    size_t off;
    uint64_t value;
    int width;
  };
  const Case cases[] = {
      {{0x00}, 0, 0, 1},
      {{0x05}, 0, 5, 1},
      {{0xAC, 0x02}, 0, 300, 2},
      {{0x99, 0xAC, 0x02}, 1, 300, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0, 4294967295u, 5},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x10}, 0, 0, -1},  // past 32 bits
      {{0x86, 0x00}, 0, 0, -1},                    // non-minimal
      {{0x80, 0x80, 0x80, 0x80, 0x00}, 0, 0, -1},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, 0, 0, -1},  // no terminator in five bytes
      {{0x80, 0x80}, 0, 0, 0},                     // need more
      {{}, 0, 0, 0},
      {{0x05}, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const Varint v = uvarint(c.bytes, c.off);
    EXPECT_EQ(v.width, c.width) << testing::PrintToString(c.bytes);
    if (c.width > 0) {
      EXPECT_EQ(v.value, c.value) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(FrameLen, Table) {
  using S = LenStatus;
  struct Case {
    const char* name;
    Bytes bytes;
    bool trusted;
    S status;
    size_t total;
  };
  const Case cases[] = {
      {"complete", good(3), false, S::OK, 6},
      {"varint incomplete", {0x80}, false, S::NEED, 0},
      {"value below 6", {0x05, 0x04, 0x38}, false, S::BAD, 0},
      {"invalid varint", {0x86, 0x00, 0x04, 0x38}, false, S::BAD, 0},
      {"over MAX_FRAME", B{}.varint(MAX_FRAME + 4).raw({0x04, 0x38}), true, S::BAD, 0},
      {"at MAX_FRAME", B{}.varint(MAX_FRAME + 1).raw({0x04, 0x38}), true, S::NEED, MAX_FRAME},
      {"opcode not visible", {0x0A, 0x04}, false, S::NEED, 7},
      {"unknown family", unknown(3), false, S::BAD, 0},
      {"unknown family, trusted", unknown(3), true, S::OK, 6},
      {"incomplete", {0x0A, 0x04, 0x38}, false, S::NEED, 7},
      // Three-byte varints: total = value - 1.
      {"incomplete at the stall limit", B{}.varint(STALL_LIMIT + 1).raw({0x04, 0x38}), false,
       S::NEED, STALL_LIMIT},
      {"incomplete past the stall limit", B{}.varint(STALL_LIMIT + 2).raw({0x04, 0x38}), false,
       S::BAD, 0},
      {"past the stall limit, trusted", B{}.varint(STALL_LIMIT + 2).raw({0x04, 0x38}), true,
       S::NEED, STALL_LIMIT + 1},
      {"complete past the stall limit", good(STALL_LIMIT), false, S::BAD, 0},
      {"marked bundle, third byte not there", {0x0C, 0xF3, 0xFF}, false, S::NEED, 9},
      {"marked-looking, third byte 00", {0x0C, 0xF3, 0xFF, 0x00}, false, S::BAD, 0},
  };
  for (const auto& c : cases) {
    const FrameLen f = frame_len(c.bytes, 0, c.trusted);
    EXPECT_EQ(int(f.status), int(c.status)) << c.name;
    if (c.status != S::BAD) {
      EXPECT_EQ(f.total, c.total) << c.name;
    }
  }
  // A frame later in the buffer: offsets count from its start.
  const Bytes two = cat({good(3), good(7)});
  EXPECT_EQ(frame_len(two, 6, false).total, 10u);
  EXPECT_EQ(frame_len(two, 6, false).width, 1);
}

TEST(Plausible, Table) {
  constexpr Tri Y = Tri::YES, N = Tri::NO, M = Tri::MAYBE;
  struct Case {
    Bytes body;
    size_t size;
    Tri want;
  };
  const Case cases[] = {
      {{0xFF, 0xFF}, 7, Y},       {{0xFF, 0xFF}, 6, N},
      {{0xF3, 0xFF, 0xFF}, 8, Y}, {{0xF3, 0xFF, 0xFF}, 7, N},
      {{0xF3, 0xFF}, 8, M},       {{0xF3, 0xFF}, 7, N},
      {{0xF3, 0xFF, 0x00}, 8, N}, {{0xFE, 0xFF, 0xFF}, 9, Y},
      {{0xEF, 0xFF, 0xFF}, 9, N}, {{0x04, 0x38}, 2, Y},
      {{0xFF, 0x38}, 2, Y},       {{0x04, 0xE3}, 2, Y},
      {{0x04, 0x35}, 2, N},       {{0x04, 0x00}, 2, N},
      {{0x04, 0xFF}, 9, N},       {{0x04}, 2, M},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int(plausible(c.body, c.size)), int(c.want))
        << testing::PrintToString(c.body) << " " << c.size;
  }
  int families = 0;
  for (int b = 0; b < 256; ++b) families += is_family(uint8_t(b));
  EXPECT_EQ(families, 16);
}

TEST(Stats, CounterForm) {
  const Stats s{152, 31, 0, 1, 0, 212, 0};
  EXPECT_EQ(format_counters(s),
            "{'frames': 152, 'bundles': 31, 'bad_bundles': 0, 'resyncs': 1, 'gaps': 0, "
            "'skipped': 212, 'envelopes': 0}");
  const auto d = Stats{1, 2, 3, 4, 5, 6, 7}.as_dict();
  ASSERT_EQ(d.size(), 7u);
  EXPECT_EQ(d[2].first, "bad_bundles");
  EXPECT_EQ(d[6].second, 7u);
}

TEST(Framer, JunkThenFrameWaitsForTheNextFrameStart) {
  Harness h;
  const Bytes a = good(8);
  const Bytes b = good(9);
  h.feed(cat({{0x01, 0x02, 0x03}, a}));
  EXPECT_TRUE(h.got.empty());
  EXPECT_EQ(h.stats().skipped, 3u);
  // Length and opcode of the next frame decide it.
  h.feed(Bytes(b.begin(), b.begin() + 3));
  EXPECT_EQ(h.got, std::vector<Got>{got_of(a)});
  h.feed(Bytes(b.begin() + 3, b.end()));
  EXPECT_EQ(h.got, (std::vector<Got>{got_of(a), got_of(b)}));
  EXPECT_EQ(h.stats().skipped, 3u);
  EXPECT_EQ(h.stats().resyncs, 0u);
  EXPECT_EQ(h.stats().frames, 2u);
  EXPECT_EQ(h.fr.buffered(), 0u);
}

TEST(Framer, FillerBetweenAlignedFramesIsNotCounted) {
  Harness h;
  const Bytes a = good(4), b = good(0, 0x0036), c = good(30);
  h.feed(cat({a, {0x00, 0x00}, b, {0x00}, c, {0x00, 0x00, 0x00}}));
  EXPECT_EQ(h.got, (std::vector<Got>{got_of(a), got_of(b), got_of(c)}));
  EXPECT_EQ(h.stats().skipped, 0u);
  EXPECT_EQ(h.stats().frames, 3u);
}

TEST(Framer, NinthUnknownFamilyDropsAlignment) {
  Harness h;
  h.prime();
  Bytes stream;
  std::vector<Got> want;
  for (int i = 0; i < 8; ++i) {
    const Bytes u = unknown(5 + i);
    stream = cat({stream, u});
    want.push_back(got_of(u));
  }
  const Bytes ninth = unknown(20), g1 = good(3), g2 = good(4);
  want.push_back(got_of(g1));
  want.push_back(got_of(g2));
  h.feed(cat({stream, ninth, g1, g2}));
  EXPECT_EQ(h.got, want);
  EXPECT_EQ(h.stats().skipped, ninth.size());
  EXPECT_EQ(h.stats().resyncs, 1u);
  EXPECT_EQ(h.stats().frames, 2u + 10u);
}

TEST(Framer, UnknownFrameSplitAcrossFeedsCountsOnce) {
  // A long unknown-family frame arriving in many pieces is one frame of the run, not one per
  // piece: the stream stays aligned.
  Harness h;
  h.prime();
  const Bytes big = unknown(3000);
  h.feed_in(big, 250);
  std::vector<Got> want{got_of(big)};
  for (int i = 0; i < 7; ++i) {
    const Bytes u = unknown(3 + i);
    h.feed(u);
    want.push_back(got_of(u));
  }
  const Bytes g = good(3);
  h.feed(g);
  want.push_back(got_of(g));
  EXPECT_EQ(h.got, want);
  EXPECT_TRUE(h.fr.aligned());
  EXPECT_EQ(h.stats().resyncs, 0u);
  EXPECT_EQ(h.stats().skipped, 0u);
}

TEST(Framer, StallLimit) {
  const Bytes big = good(STALL_LIMIT + 100);
  const Bytes g1 = good(3), g2 = good(4);
  {
    // Unaligned: a long frame is refused at once. Its length bytes from the second on claim a
    // frame of 126 bytes, refused once byte 127 shows that no frame starts there.
    Harness h;
    const Bytes g3 = good(200);
    h.feed(Bytes(big.begin(), big.begin() + 100));
    EXPECT_EQ(h.stats().skipped, 1u);
    h.feed(cat({g1, g2, g3}));
    EXPECT_EQ(h.got, (std::vector<Got>{got_of(g1), got_of(g2), got_of(g3)}));
    EXPECT_EQ(h.stats().skipped, 100u);
  }
  {
    // Unaligned, within the limit: the search waits at it.
    Harness h;
    const Bytes mid = good(STALL_LIMIT - 10);
    h.feed(Bytes(mid.begin(), mid.begin() + 100));
    EXPECT_TRUE(h.got.empty());
    EXPECT_EQ(h.stats().skipped, 0u);
    EXPECT_EQ(h.fr.buffered(), 100u);
  }
  {
    // Aligned: a known family is waited for however long it is.
    Harness h;
    h.prime();
    const Bytes huge = good(200000);
    h.feed_in(cat({huge, g1}), 1460);
    EXPECT_EQ(h.got, (std::vector<Got>{got_of(huge), got_of(g1)}));
    EXPECT_EQ(h.stats().resyncs, 0u);
  }
  {
    // Aligned: an unknown family past the limit drops alignment at once.
    Harness h;
    h.prime();
    const Bytes u = unknown(STALL_LIMIT + 100);
    h.feed(Bytes(u.begin(), u.begin() + 1000));
    EXPECT_FALSE(h.fr.aligned());
    h.feed(cat({Bytes(u.begin() + 1000, u.end()), g1, g2}));
    EXPECT_EQ(h.got, (std::vector<Got>{got_of(g1), got_of(g2)}));
    EXPECT_EQ(h.stats().skipped, u.size());
    EXPECT_EQ(h.stats().resyncs, 1u);
  }
}

// A block of n zero bytes: one literal and a long match at offset 1.
Bytes zero_block(size_t n) {
  B b;
  b.u8(0x1F).u8(0).u16(1);
  size_t rest = n - 1 - 19;
  while (rest >= 255) {
    b.u8(255);
    rest -= 255;
  }
  return b.u8(rest);
}

Bytes nest(Bytes inner, int levels) {
  for (int i = 0; i < levels; ++i) inner = bundle(inner);
  return inner;
}

Bytes marked(uint8_t mark, const Bytes& bundle_body_bytes) {
  return frame_of_body(cat({{mark}, bundle_body_bytes}));
}

TEST(Framer, Bundles) {
  const Bytes x = good(3, 0x0538), y = frame(0x0420, B{}.u8(9)), z = good(0, 0x0036);
  const Bytes bad_block = B{}.u8(0x30).str("ab");  // "literal tasti"
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<Got> want;
    uint64_t bundles;
    uint64_t bad;
  };
  const Bytes corrupt_marked = marked(0xF3, bundle_body(bad_block, 3));
  const Case cases[] = {
      {"two frames with filler",
       bundle(cat({x, {0x00}, y})),
       {got_of(x, true), got_of(y, true)},
       1,
       0},
      {"marked",
       marked(0xF3, bundle_body(literal_block(x), uint32_t(x.size()))),
       {got_of(x, true)},
       1,
       0},
      {"marked, corrupt block", corrupt_marked, {got_of(corrupt_marked)}, 0, 1},
      {"four levels", nest(z, 4), {got_of(z, true)}, 4, 0},
      {"five levels", nest(z, 5), {}, 4, 0},
      {"declared one byte more",
       frame_of_body(bundle_body(literal_block(x), uint32_t(x.size() + 1))),
       {},
       0,
       1},
      {"declared zero", frame_of_body(bundle_body(literal_block(x), 0)), {}, 0, 1},
      {"declared past 255 per block byte",
       frame_of_body(bundle_body(B{}.u8(0x10).u8(0), 511)),
       {},
       0,
       1},
      {"at MAX_PLAIN", frame_of_body(bundle_body(zero_block(MAX_PLAIN), MAX_PLAIN)), {}, 1, 0},
      {"past MAX_PLAIN",
       frame_of_body(bundle_body(zero_block(MAX_PLAIN + 1), MAX_PLAIN + 1)),
       {},
       0,
       1},
      {"walk stops at a bad length", bundle(cat({x, {0x03}, y})), {got_of(x, true)}, 1, 0},
      {"walk stops at an incomplete frame",
       bundle(cat({x, Bytes(y.begin(), y.end() - 1)})),
       {got_of(x, true)},
       1,
       0},
      {"marked inside a bundle, corrupt",
       bundle(marked(0xF0, bundle_body(bad_block, 3))),
       {got_of(marked(0xF0, bundle_body(bad_block, 3)), true)},
       1,
       1},
  };
  for (const auto& c : cases) {
    Harness h;
    h.prime();
    const Stats before = h.stats();
    h.feed(c.frame);
    EXPECT_EQ(h.got, c.want) << c.name;
    EXPECT_EQ(h.stats().frames - before.frames, 1u) << c.name;
    EXPECT_EQ(h.stats().bundles, c.bundles) << c.name;
    EXPECT_EQ(h.stats().bad_bundles, c.bad) << c.name;
    EXPECT_TRUE(h.fr.aligned()) << c.name;
  }
}

#ifndef _WIN32
TEST(Framer, BundleFromReferenceCompressor) {
  Bytes plain;
  std::vector<Got> want;
  for (int i = 0; i < 50; ++i) {
    const Bytes f = good(10 + i % 7, i % 2 ? 0x0438 : 0x0538);
    plain = cat({plain, f, {0x00}});
    want.push_back(got_of(f, true));
  }
  Bytes block(LZ4_compressBound(int(plain.size())));
  block.resize(LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                    reinterpret_cast<char*>(block.data()), int(plain.size()),
                                    int(block.size())));
  Harness h;
  h.prime();
  h.feed(frame_of_body(bundle_body(block, uint32_t(plain.size()))));
  EXPECT_EQ(h.got, want);
  EXPECT_EQ(h.stats().bundles, 1u);
}
#endif

// Frames small enough that their envelope headers start with a byte below 80.
struct EnvStream {
  Bytes bytes;
  std::vector<Got> want;
  uint64_t headers = 0;
};

EnvStream enveloped_stream() {
  EnvStream s;
  const Bytes f1 = good(10), f2 = good(11), f3 = good(12), f4 = good(40), f5 = good(50),
              f6 = good(6);
  const Bytes f5a(f5.begin(), f5.begin() + 20), f5b(f5.begin() + 20, f5.end());
  s.bytes = cat({envelope(f1), envelope(f2), envelope(f3), envelope(cat({f4, f5a})),
                 envelope(cat({f5b, f6}))});
  for (const auto& f : {f1, f2, f3, f4, f5, f6}) s.want.push_back(got_of(f));
  s.headers = 5;
  return s;
}

TEST(Framer, EnvelopesDetectedAtStreamStart) {
  const EnvStream s = enveloped_stream();
  for (size_t chunk : {s.bytes.size(), size_t(1), size_t(7)}) {
    Harness h;
    h.feed_in(s.bytes, chunk);
    EXPECT_EQ(h.got, s.want) << chunk;
    EXPECT_TRUE(h.fr.envelope_mode()) << chunk;
    EXPECT_EQ(h.stats().envelopes, s.headers) << chunk;
    EXPECT_EQ(h.stats().skipped, 0u) << chunk;
    EXPECT_EQ(h.stats().resyncs, 0u) << chunk;
    EXPECT_EQ(h.stats().frames, s.want.size()) << chunk;
  }
}

TEST(Framer, EnvelopeHeaderOutOfRangeEndsEnvelopeMode) {
  const Bytes g1 = good(4), g2 = good(5);
  for (uint32_t len : {7u, ENV_MAX + 1}) {
    const EnvStream s = enveloped_stream();
    Harness h;
    h.feed(s.bytes);
    ASSERT_TRUE(h.fr.envelope_mode());
    h.feed(cat({B{}.u32(len), g1, g2}));
    EXPECT_FALSE(h.fr.envelope_mode()) << len;
    auto want = s.want;
    want.push_back(got_of(g1));
    want.push_back(got_of(g2));
    EXPECT_EQ(h.got, want) << len;
    EXPECT_EQ(h.stats().skipped, 4u) << len;
    EXPECT_EQ(h.stats().resyncs, 1u) << len;
    EXPECT_EQ(h.stats().envelopes, s.headers) << len;
  }
}

TEST(Framer, AlignedStreamSwitchesToEnvelopes) {
  const Bytes f1 = good(10), f2 = good(20), f3 = good(5);
  const Bytes env = cat({envelope(f1), envelope(cat({f2, f3}))});
  for (size_t chunk : {env.size(), size_t(1), size_t(9)}) {
    Harness h;
    h.prime();
    h.feed_in(env, chunk);
    EXPECT_TRUE(h.fr.envelope_mode()) << chunk;
    EXPECT_EQ(h.got, (std::vector<Got>{got_of(f1), got_of(f2), got_of(f3)})) << chunk;
    EXPECT_EQ(h.stats().envelopes, 2u) << chunk;
    EXPECT_EQ(h.stats().resyncs, 0u) << chunk;
    EXPECT_EQ(h.stats().skipped, 0u) << chunk;
  }
}

TEST(Framer, EnvelopeSwitchWaitsForTenBytes) {
  // After the header, a frame start that stays plausible only while its third body byte is
  // missing: the switch is decided on ten bytes, not fewer.
  const Bytes bytes = B{}.u32(30).raw({0x80, 0x80, 0x01, 0xF3, 0xFF, 0x00});
  Harness h;
  h.prime();
  h.feed(Bytes(bytes.begin(), bytes.end() - 1));
  EXPECT_FALSE(h.fr.envelope_mode());
  EXPECT_EQ(h.fr.buffered(), 9u);
  h.feed(Bytes{bytes.back()});
  EXPECT_FALSE(h.fr.envelope_mode());
  EXPECT_TRUE(h.fr.aligned());
  EXPECT_EQ(h.fr.buffered(), 10u);
  EXPECT_TRUE(h.got.empty());
}

TEST(Framer, SearchCandidates) {
  // An incomplete frame claiming 97 bytes: undecided while fewer are there.
  const Bytes cand = B{}.varint(100).raw({0x04, 0x38, 0x01, 0x01, 0x01, 0x01});
  const Bytes env = cat({envelope(good(10)), envelope(good(11)), envelope(good(12))});
  const Bytes g1 = good(3), g2 = good(4);
  {
    // Envelope headers and good frames after an undecided candidate wait for its verdict.
    for (const Bytes& later : {env, cat({g1, g2})}) {
      Harness h;
      h.feed(cat({cand, later}));
      EXPECT_TRUE(h.got.empty());
      EXPECT_FALSE(h.fr.envelope_mode());
      EXPECT_EQ(h.stats().skipped, 0u);
      EXPECT_EQ(h.fr.buffered(), cand.size() + later.size());
    }
  }
  {
    // The same headers alone are taken.
    Harness h;
    h.feed(env);
    EXPECT_TRUE(h.fr.envelope_mode());
    EXPECT_EQ(h.got.size(), 3u);
  }
  {
    // The first body must start with a frame: an unknown family there rules the chain out.
    Harness h;
    h.feed(cat({envelope(unknown(10)), envelope(good(11)), envelope(good(12))}));
    EXPECT_FALSE(h.fr.envelope_mode());
    EXPECT_TRUE(h.got.empty());
  }
  {
    // Refused once its 97th byte starts no frame: the good frames after it are taken.
    Harness h;
    const Bytes g3 = good(100);
    h.feed(cat({cand, g1, g2}));
    h.feed(g3);
    EXPECT_EQ(h.got, (std::vector<Got>{got_of(g1), got_of(g2), got_of(g3)}));
    EXPECT_EQ(h.stats().skipped, cand.size());
  }
  {
    // Accepted once a frame starts at its end: the frames inside it are payload.
    Harness h;
    Bytes whole = cat({cand, g1, g2});
    whole.resize(97, 0x01);
    h.feed(cat({whole, g1}));
    EXPECT_EQ(h.got, (std::vector<Got>{got_of(whole), got_of(g1)}));
    EXPECT_EQ(h.stats().skipped, 0u);
  }
  {
    // A chain whose first two envelopes and third header cannot fit in the search window is
    // refused on its first length: the search passes the header and waits at the frame.
    Harness h;
    h.feed(cat({B{}.u32(SEARCH_WINDOW - 19), good(10)}));
    EXPECT_EQ(h.stats().skipped, 4u);
  }
}

// Streams on which the frames used to depend on where the feeds were cut. Each is framed whole,
// byte by byte, cut in two at every offset and cut at random; every way gives the same frames
// and counters, and those are the ones the stream holds.
TEST(Framer, SameFramesWhereverTheStreamIsCut) {
  struct Case {
    const char* name;
    bool primed;  // aligned before the stream
    Bytes stream;
    std::vector<Got> want;
    uint64_t skipped, resyncs, envelopes;
  };
  std::vector<Case> cases;
  const Bytes g1 = good(6), g2 = good(7), g3 = good(8);
  {
    // The second frame opens F3 FF but its third byte is not FF: no pair at the first frame.
    const Bytes a = good(5), f = frame(0xF3FF, {0x00, 1, 1, 1, 1, 1, 1});
    cases.push_back({"partner looks like a marked bundle",
                     false,
                     cat({a, f, g1, g2, g3}),
                     {got_of(g1), got_of(g2), got_of(g3)},
                     a.size() + f.size(),
                     0,
                     0});
  }
  {
    // A long frame whose payload opens with two good frames: the long frame is the one.
    Bytes payload = cat({good(3), good(4)});
    payload.resize(200, 0x01);
    const Bytes c = frame(0x0438, payload);
    cases.push_back({"long frame holding frames",
                     false,
                     cat({c, g1, g2}),
                     {got_of(c), got_of(g1), got_of(g2)},
                     0,
                     0,
                     0});
  }
  {
    // Envelope mode ends on a bad header while a frame runs across it: alignment holds up to
    // that frame, which is passed over with the header.
    const Bytes f1 = good(10), f2 = good(11), f3 = good(12), x = good(40);
    const Bytes x_head(x.begin(), x.begin() + 10);
    cases.push_back(
        {"envelopes end inside a frame",
         false,
         cat({envelope(f1), envelope(f2), envelope(f3), envelope(x_head), B{}.u32(7), g1, g2, g3}),
         {got_of(f1), got_of(f2), got_of(f3), got_of(g1), got_of(g2), got_of(g3)},
         x_head.size() + 4,
         1,
         4});
  }
  {
    // A three-byte frame of an unknown family whose four first bytes read as an envelope
    // length with a frame after it: aligned, the stream switches to envelopes.
    cases.push_back({"unknown frame reads as an envelope header",
                     true,
                     cat({{0x06, 0x12, 0x00, 0x00}, g1, g2, g3}),
                     {got_of(g1), got_of(g2), got_of(g3)},
                     0,
                     0,
                     1});
  }
  {
    // Joined mid-stream where envelopes begin; frames run across their borders.
    const Bytes a = good(10), b = good(11), c = good(12), d = good(20), e = good(13), f = good(14);
    const auto part = [](const Bytes& x, size_t from, size_t to) {
      return Bytes(x.begin() + ptrdiff_t(from), x.begin() + ptrdiff_t(std::min(to, x.size())));
    };
    cases.push_back({"mid-stream envelopes",
                     false,
                     cat({{0x01, 0x02, 0x03},
                          envelope(cat({a, b, part(c, 0, 4)})),
                          envelope(cat({part(c, 4, 99), part(d, 0, 5)})),
                          envelope(cat({part(d, 5, 99), e})),
                          envelope(f)}),
                     {got_of(a), got_of(b), got_of(c), got_of(d), got_of(e), got_of(f)},
                     3,
                     0,
                     4});
  }
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](const std::vector<size_t>& cuts) {
      Harness h;
      if (c.primed) h.prime();
      size_t at = 0;
      for (size_t cut : cuts) {
        h.fr.feed(std::span<const uint8_t>(c.stream).subspan(at, cut - at));
        at = cut;
      }
      h.fr.feed(std::span<const uint8_t>(c.stream).subspan(at));
      Stats st = h.stats();
      if (c.primed) st.frames -= 2;
      return std::make_pair(h.got, st);
    };
    const auto whole = run({});
    EXPECT_EQ(whole.first, c.want);
    EXPECT_EQ(whole.second.frames, c.want.size());
    EXPECT_EQ(whole.second.skipped, c.skipped);
    EXPECT_EQ(whole.second.resyncs, c.resyncs);
    EXPECT_EQ(whole.second.envelopes, c.envelopes);
    std::vector<size_t> bytewise;
    for (size_t i = 1; i < c.stream.size(); ++i) {
      bytewise.push_back(i);
      EXPECT_EQ(run({i}), whole) << "cut at " << i;
    }
    EXPECT_EQ(run(bytewise), whole) << "byte by byte";
    for (int r = 0; r < 20; ++r) {
      std::vector<size_t> cuts;
      for (size_t i = 1; i < c.stream.size(); ++i) {
        if (rng() % 5 == 0) cuts.push_back(i);
      }
      EXPECT_EQ(run(cuts), whole) << "random cuts " << r;
    }
  }
}

TEST(Framer, LongFillerRunInTheSearch) {
  // Frames at 0 and at 1 both end inside one long 00 run; after it come a bad length byte and
  // two good frames. Neither candidate pairs with what follows the run.
  const Bytes b = good(20), c = good(21);
  const Bytes head = cat({{0x0C, 0x0A, 0x38, 0x38}, Bytes(40, 0x00), {0x03}});
  Harness h;
  h.feed(cat({head, b, c}));
  EXPECT_EQ(h.got, (std::vector<Got>{got_of(b), got_of(c)}));
  EXPECT_EQ(h.stats().skipped, head.size());
}

TEST(Framer, CandidateUndecidedForTheWholeWindowIsRefused) {
  Harness h;
  // A frame followed by nothing but 00 never gets a decidable partner.
  const Bytes a = good(4);
  const Bytes stream = cat({a, Bytes(SEARCH_WINDOW - a.size(), 0x00)});
  h.feed_in(Bytes(stream.begin(), stream.end() - 1), 1000);
  EXPECT_EQ(h.fr.buffered(), SEARCH_WINDOW - 1);
  EXPECT_EQ(h.stats().skipped, 0u);
  // The window is full: the candidate is refused, and so is every byte of the run but the
  // last five, too few for a frame and its partner.
  h.feed(Bytes{0x00});
  EXPECT_EQ(h.fr.buffered(), 5u);
  EXPECT_EQ(h.stats().skipped, SEARCH_WINDOW - 5);
  const Bytes g1 = good(3), g2 = good(4);
  h.feed(cat({g1, g2}));
  EXPECT_EQ(h.got, (std::vector<Got>{got_of(g1), got_of(g2)}));
  EXPECT_EQ(h.stats().skipped, SEARCH_WINDOW);
  EXPECT_EQ(h.stats().resyncs, 0u);
}

TEST(Framer, LoseResetsStateAndCountsGap) {
  const Bytes g1 = good(3), g2 = good(4), half = good(50);
  {
    Harness h;
    h.prime();
    h.feed(Bytes(half.begin(), half.begin() + 20));
    h.fr.lose();
    EXPECT_EQ(h.stats().gaps, 1u);
    EXPECT_EQ(h.fr.buffered(), 0u);
    EXPECT_FALSE(h.fr.aligned());
    h.feed(cat({g1, g2}));
    EXPECT_EQ(h.got, (std::vector<Got>{got_of(g1), got_of(g2)}));
    EXPECT_EQ(h.stats().resyncs, 1u);  // alignment had been found before
  }
  {
    // In envelope mode, with half a header held: back to plain.
    Harness h;
    h.feed(enveloped_stream().bytes);
    h.got.clear();
    h.feed(Bytes{0x20, 0x00});
    h.fr.lose();
    EXPECT_FALSE(h.fr.envelope_mode());
    h.feed(cat({g1, g2}));
    EXPECT_EQ(h.got, (std::vector<Got>{got_of(g1), got_of(g2)}));
    EXPECT_EQ(h.stats().skipped, 0u);
  }
}

TEST(Framer, SharedStats) {
  Stats shared;
  auto sink = [](uint16_t, std::span<const uint8_t>, bool) {};
  Framer a(sink, &shared), b(sink, &shared);
  const Bytes two = cat({good(3), good(4)});
  a.feed(two);
  b.feed(two);
  b.lose();
  EXPECT_EQ(shared.frames, 4u);
  EXPECT_EQ(shared.gaps, 1u);
  EXPECT_EQ(&a.stats(), &shared);
}

TEST(Framer, CallbackErrorKeepsFramedBytesConsumed) {
  std::vector<Got> got;
  bool fail = true;
  Framer fr([&](uint16_t op, std::span<const uint8_t> p, bool b) {
    got.push_back({op, Bytes(p.begin(), p.end()), b});
    if (fail && got.size() == 2) throw std::runtime_error("sink");
  });
  const Bytes g1 = good(3), g2 = good(4), g3 = good(5), g4 = good(6);
  EXPECT_THROW(fr.feed(cat({g1, g2, g3})), std::runtime_error);
  fail = false;
  fr.feed(g4);
  EXPECT_EQ(got, (std::vector<Got>{got_of(g1), got_of(g2), got_of(g3), got_of(g4)}));
}

// --- The same stream, whole or cut anywhere, gives the same frames and counters.

Bytes random_payload(std::mt19937& rng, size_t n) {
  Bytes p(n);
  for (auto& c : p) c = uint8_t(rng());
  return p;
}

uint8_t known_family(std::mt19937& rng) {
  static const uint8_t f[] = {0x33, 0x36, 0x37, 0x38, 0x39, 0x40, 0x56, 0x61,
                              0x8A, 0x8D, 0x91, 0x92, 0x94, 0x96, 0x97, 0xE3};
  return f[rng() % 16];
}

// Unknown second bytes from 10 up: the first four frame bytes never read as an envelope length.
uint8_t unknown_family(std::mt19937& rng) {
  for (;;) {
    const auto b = uint8_t(0x10 + rng() % (0xFF - 0x10));
    if (!is_family(b)) return b;
  }
}

size_t frame_size(std::mt19937& rng) {
  const unsigned r = rng() % 100;
  if (r < 80) return rng() % 120;
  if (r < 97) return 500 + rng() % 4000;
  return 20000 + rng() % 20000;
}

Bytes known_frame(std::mt19937& rng, size_t n) {
  return frame(uint16_t(((rng() & 0xFF) << 8) | known_family(rng)), random_payload(rng, n));
}

Bytes lz4_block(const Bytes& plain) {
#ifdef _WIN32
  // Without the reference compressor the bundles are literal blocks only.
  return literal_block(plain);
#else
  Bytes block(LZ4_compressBound(int(plain.size())));
  block.resize(LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                    reinterpret_cast<char*>(block.data()), int(plain.size()),
                                    int(block.size())));
  return block;
#endif
}

Bytes random_bundle(std::mt19937& rng, int depth) {
  Bytes plain;
  const int n = 1 + int(rng() % 4);
  for (int i = 0; i < n; ++i) {
    if (depth < 3 && rng() % 6 == 0) {
      plain = cat({plain, random_bundle(rng, depth + 1)});
    } else {
      plain = cat({plain, frame(uint16_t(rng()), random_payload(rng, rng() % 200))});
    }
    if (rng() % 3 == 0) plain.insert(plain.end(), 1 + rng() % 3, 0x00);
  }
  const Bytes block = rng() % 2 ? lz4_block(plain) : literal_block(plain);
  uint32_t declared = uint32_t(plain.size());
  if (rng() % 8 == 0) ++declared;  // refused by the decoder
  Bytes body = bundle_body(block, declared);
  if (rng() % 4 == 0) body.insert(body.begin(), uint8_t(0xF0 + rng() % 15));
  return frame_of_body(body);
}

Bytes random_items(std::mt19937& rng, int count) {
  Bytes s;
  for (int i = 0; i < count; ++i) {
    const unsigned r = rng() % 10;
    if (r < 5) {
      s = cat({s, known_frame(rng, frame_size(rng))});
    } else if (r < 6) {
      s.insert(s.end(), 1 + rng() % 4, 0x00);
    } else if (r < 8) {
      s = cat({s, random_bundle(rng, 0)});
    } else {
      const int run = 1 + int(rng() % MAX_UNKNOWN_RUN);
      for (int k = 0; k < run; ++k) {
        s = cat({s, frame(uint16_t(((rng() & 0xFF) << 8) | unknown_family(rng)),
                          random_payload(rng, rng() % 3000))});
      }
      s = cat({s, known_frame(rng, rng() % 50)});
    }
  }
  return s;
}

Bytes plain_stream(std::mt19937& rng) {
  Bytes junk(rng() % 20);
  for (auto& c : junk) c = uint8_t(1 + rng() % 5);  // lengths below 6: never a frame
  return cat({junk, good(10), good(11), random_items(rng, 60)});
}

Bytes enveloped_random_stream(std::mt19937& rng) {
  // The first three bodies hold one short frame each, so detection needs the three headers.
  Bytes s = cat({envelope(good(10)), envelope(good(11)), envelope(good(12))});
  const Bytes rest = random_items(rng, 60);
  for (size_t i = 0; i < rest.size();) {
    const size_t n = std::min<size_t>(8 + rng() % 3000, rest.size() - i);
    if (n < ENV_MIN) break;
    s = cat({s, envelope(Bytes(rest.begin() + i, rest.begin() + i + n))});
    i += n;
  }
  return s;
}

struct Outcome {
  std::vector<Got> got;
  Stats stats;
  bool operator==(const Outcome&) const = default;
};

Outcome run_chunks(const Bytes& stream, std::mt19937* rng) {
  Harness h;
  if (!rng) {
    h.feed(stream);
  } else {
    for (size_t i = 0; i < stream.size();) {
      const unsigned r = (*rng)() % 10;
      size_t n = r < 3 ? 1 + (*rng)() % 3 : r < 9 ? 1 + (*rng)() % 1500 : 1 + (*rng)() % 40000;
      n = std::min(n, stream.size() - i);
      h.fr.feed(std::span<const uint8_t>(stream).subspan(i, n));
      i += n;
    }
  }
  return {std::move(h.got), h.stats()};
}

TEST(FramerProperty, ChunkSplitsGiveTheSameFrames) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 40; ++round) {
    const bool env = round % 2;
    const Bytes stream = env ? enveloped_random_stream(rng) : plain_stream(rng);
    const Outcome whole = run_chunks(stream, nullptr);
    ASSERT_GT(whole.got.size(), 50u) << round;
    EXPECT_EQ(whole.stats.resyncs, 0u) << round;
    EXPECT_EQ(whole.stats.envelopes > 0, env) << round;
    for (int split = 0; split < 3; ++split) {
      const Outcome cut = run_chunks(stream, &rng);
      ASSERT_EQ(cut.got.size(), whole.got.size()) << round << "/" << split;
      EXPECT_TRUE(cut == whole) << round << "/" << split;
    }
  }
}

}  // namespace
}  // namespace vantrel
