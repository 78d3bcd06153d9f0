/*
 * Checks the LZ4 block decoder from two sides. Generated buffers go through the reference
 * compressor and must come back unchanged, while blocks assembled byte by byte pin down
 * overlapping copies and exact error texts, which a compressor would not produce on demand. Fixed
 * seeds keep each test's input repeatable within one build. The throwing, buffer-filling and
 * bool-returning entry points are held to the same results.
 */
#include "protocol/lz4block.hpp"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <random>
#include <string>

#include "builder.hpp"

namespace vantrel {
namespace {

using test::B;
using test::Bytes;

Bytes lz4_compress(const Bytes& plain, bool hc) {
  Bytes out(LZ4_compressBound(int(plain.size())));
  const int n = hc ? LZ4_compress_HC(reinterpret_cast<const char*>(plain.data()),
                                     reinterpret_cast<char*>(out.data()), int(plain.size()),
                                     int(out.size()), LZ4HC_CLEVEL_MAX)
                   : LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                          reinterpret_cast<char*>(out.data()), int(plain.size()),
                                          int(out.size()));
  // The buffer was sized for the worst case. Without this cut the decoder would read the unused
  // tail as further sequences.
  out.resize(size_t(n));
  return out;
}

// Bytes shaped like the server's stream: hit and periodic frames with small varints, repeated
// entity numbers and skill codes, now and then a run of one byte.
Bytes game_like(size_t n, std::mt19937& rng) {
  B b;
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<uint64_t> entity(1000, 1040);
  std::uniform_int_distribution<uint64_t> dmg(1, 300000);
  // The loop overshoots and the final resize trims to exactly n, so the last frame may be cut
  // short. That is fine here, since the decoder treats the data as plain bytes.
  while (b.b.size() < n) {
    const int k = kind(rng);
    if (k < 6) {
      B p;
      p.varint(entity(rng)).varint(0x34).varint(1).varint(entity(rng)).u32(11020000 + k * 10);
      p.u8(0).varint(k == 0 ? 3 : 1).u32(0).u32(7).varint(5000 + k).varint(dmg(rng)).raw({7, 0});
      b.raw(test::frame(0x0438, p));
    } else if (k < 9) {
      B p;
      p.varint(entity(rng)).u8(2).varint(entity(rng)).varint(0).u32(1502000012).varint(dmg(rng));
      b.raw(test::frame(0x0538, p));
    } else {
      // A run of equal bytes gives the compressor matches at offset 1, where source and
      // destination overlap.
      b.zeros(std::uniform_int_distribution<size_t>(1, 40)(rng));
    }
  }
  b.b.resize(n);
  return b.b;
}

// The alphabet size sets how well the data packs: 256 gives mostly literals, 4 gives many short
// matches, 1 gives a single long run. It must be at least 1.
Bytes random_bytes(size_t n, std::mt19937& rng, int alphabet) {
  Bytes out(n);
  std::uniform_int_distribution<int> d(0, alphabet - 1);
  for (auto& c : out) c = uint8_t(d(rng));
  return out;
}

// Only LZ4Error is turned into text; another exception type escapes and fails the test.
std::string error_of(const Bytes& block, size_t size) {
  try {
    decompress(block, size);
  } catch (const LZ4Error& e) {
    return e.what();
  }
  return "(none)";
}

TEST(Lz4Block, MatchesReferenceCompressor) {
  std::mt19937 rng(7);
  // 15 is the first literal count that needs an extra length byte, and the last size goes well
  // past the 65535 limit on match offsets.
  const size_t sizes[] = {1, 15, 16, 17, 64, 255, 1024, 4096, 20000, 65536, 300000};
  int checked = 0;
  for (size_t n : sizes) {
    // Braced initialisers run left to right, so the four inputs draw from rng in a fixed order.
    const Bytes inputs[] = {random_bytes(n, rng, 256), random_bytes(n, rng, 4),
                            random_bytes(n, rng, 1), game_like(n, rng)};
    for (const Bytes& plain : inputs) {
      for (bool hc : {false, true}) {
        const Bytes block = lz4_compress(plain, hc);
        ASSERT_EQ(decompress(block, plain.size()), plain) << "n=" << n << " hc=" << hc;
        ++checked;
      }
    }
  }
  // 11 sizes times 4 inputs times 2 compressors.
  EXPECT_EQ(checked, 88);
}

TEST(Lz4Block, ReusedBufferAcrossSizes) {
  std::mt19937 rng(11);
  std::vector<uint8_t> into;
  std::vector<uint8_t> keep;
  // Sizes go up and down so that each buffer must both grow and cope with old, longer contents.
  for (size_t n : {60000, 100, 5000, 1, 70000, 300}) {
    const Bytes plain = game_like(n, rng);
    const Bytes block = lz4_compress(plain, false);
    decompress_into(block, plain.size(), into);
    EXPECT_EQ(into, plain);
    ASSERT_TRUE(decompress_keep(block, plain.size(), keep));
    // This buffer may stay larger than the result, so only its first plain.size() bytes are
    // compared, unlike the exact match required of `into`.
    ASSERT_GE(keep.size(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), keep.begin()));
  }
}

// The pattern must not be empty when n is above zero, because its size is the divisor.
std::string cycle(const std::string& pattern, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += pattern[i % pattern.size()];
  return s;
}

TEST(Lz4Block, OverlappingMatchesRepeatThePattern) {
  struct Case {
    const char* name;
    Bytes block;
    std::string plain;
  };
  // The token's high half counts literals and its low half is match length minus 4; a half of 15
  // adds the bytes that follow. So 0x16 is 1 literal plus 10 copied bytes, 11 in all, and 0x2F
  // with 255 and 3 is 2 + (15 + 255 + 3 + 4) = 279.
  const Case cases[] = {
      {"offset 1", B{}.u8(0x16).str("a").u16(1), "aaaaaaaaaaa"},
      {"offset 3", B{}.u8(0x35).str("abc").u16(3), "abcabcabcabc"},
      {"offset 7 long", B{}.u8(0x7F).str("1234567").u16(7).u8(20), cycle("1234567", 46)},
      {"offset 2 long", B{}.u8(0x2F).str("xy").u16(2).u8(255).u8(3), cycle("xy", 279)},
      {"offset 20 long", B{}.u8(0xFF).u8(5).str(cycle("abcdefghijklmnopqrst", 20)).u16(20).u8(40),
       cycle("abcdefghijklmnopqrst", 79)},
      // The format's end rules are not enforced: a block may end right after a match.
      {"ends on a match", B{}.u8(0x10).str("a").u16(1), "aaaaa"},
      {"match then literals", B{}.u8(0x10).str("a").u16(1).u8(0x20).str("bc"), "aaaaabc"},
      {"empty block", B{}, ""},
  };
  for (const auto& c : cases) {
    const Bytes plain(c.plain.begin(), c.plain.end());
    EXPECT_EQ(decompress(c.block, plain.size()), plain) << c.name;
  }
}

TEST(Lz4Block, ErrorTexts) {
  struct Case {
    Bytes block;
    size_t size;
    const char* text;
  };
  // Where several faults meet, the rows fix which is reported: a bad offset or a cut match length
  // comes before "beklenenden uzun". That one needs a complete match, as with 0x10, where 1 + 4 =
  // 5 bytes exceed a declared 3.
  const Case cases[] = {
      {B{}.u8(0xF0), 20, "literal uzunlugu yarim"},
      {B{}.u8(0xF0).u8(255), 300, "literal uzunlugu yarim"},
      {B{}.u8(0x30).str("ab"), 3, "literal tasti"},
      {B{}.u8(0xF0).u8(2).str("abc"), 17, "literal tasti"},
      {B{}.u8(0x10).str("a").u8(1), 5, "ofset yarim"},
      {B{}.u8(0x10).str("a").u16(0), 5, "gecersiz ofset"},
      {B{}.u8(0x10).str("a").u16(2), 5, "gecersiz ofset"},
      {B{}.u8(0x00).u16(1), 4, "gecersiz ofset"},
      // The same offset checks on sequences long enough for the short-sequence path.
      {B{}.u8(0x30).str("abc").u16(4).zeros(20), 100, "gecersiz ofset"},
      {B{}.u8(0x30).str("abc").u16(0).zeros(20), 100, "gecersiz ofset"},
      {B{}.u8(0x1F).str("a").u16(1), 30, "eslesme uzunlugu yarim"},
      {B{}.u8(0x1F).str("a").u16(1).u8(255), 300, "eslesme uzunlugu yarim"},
      {B{}.u8(0x10).str("a").u16(1), 3, "beklenenden uzun"},
      {B{}.u8(0x50).str("abcde"), 6, "boyut tutmadi: 5 != 6"},
      {B{}.u8(0x10).str("a").u16(1), 6, "boyut tutmadi: 5 != 6"},
      {B{}, 1, "boyut tutmadi: 0 != 1"},
      // Literals are not held to the declared size until the end, or until a match follows.
      {B{}.u8(0x50).str("abcde"), 4, "boyut tutmadi: 5 != 4"},
      {B{}.u8(0x50).str("abcde").u16(1), 4, "beklenenden uzun"},
      {B{}.u8(0x50).str("abcde").u16(6), 4, "gecersiz ofset"},
      {B{}.u8(0x50).str("abcde").u8(1), 4, "ofset yarim"},
      {B{}.u8(0x5F).str("abcde").u16(1), 4, "eslesme uzunlugu yarim"},
      // A declared size no block of this length can reach fails without reserving it.
      {B{}.u8(0x10).str("a"), size_t(1) << 40, "boyut tutmadi: 1 != 1099511627776"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.block, c.size), c.text) << testing::PrintToString(c.block);
    std::vector<uint8_t> out;
    std::string text;
    // The bool-returning form must give the same text as the exception.
    EXPECT_FALSE(decompress_keep(c.block, c.size, out, &text));
    EXPECT_EQ(text, c.text);
  }
}

TEST(Lz4Block, TruncatedReferenceBlocksFailCleanly) {
  std::mt19937 rng(3);
  const Bytes plain = game_like(5000, rng);
  const Bytes block = lz4_compress(plain, false);
  std::vector<uint8_t> out;
  // Every proper prefix must fail, either inside a sequence or by ending short of 5000 bytes; cut
  // 0 is the empty block.
  for (size_t cut = 0; cut < block.size(); ++cut) {
    const Bytes head(block.begin(), block.begin() + cut);
    EXPECT_FALSE(decompress_keep(head, plain.size(), out)) << cut;
  }
  // The same buffer still decodes the full block after all those failures.
  EXPECT_TRUE(decompress_keep(block, plain.size(), out));
}

}  // namespace
}  // namespace vantrel
