/*
 * Checks the byte-order loads and stores against a fixed byte sequence, at compile time and at run
 * time. The same functions have to work in constant expressions and on unaligned pointers, so the
 * static assertions cover the first and the offset table the second. Each store is judged by the
 * single bytes it leaves, without relying on the matching load.
 */
#include "platform/bytes.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vantrel {
namespace {

// From index 9 on the bytes are above 0x7F, so a load that sign-extends a byte gives a wrong
// value. The widest read, eight bytes from offset 7, ends at index 14.
constexpr std::array<uint8_t, 16> SEQ = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                         0x09, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x86};

// The constant-expression forms give what the run-time ones give.
static_assert(load_le16(SEQ.data()) == 0x0201);
static_assert(load_be16(SEQ.data()) == 0x0102);
static_assert(load_le24(SEQ.data()) == 0x030201);
static_assert(load_le32(SEQ.data()) == 0x04030201);
static_assert(load_be32(SEQ.data()) == 0x01020304);
static_assert(load_le64(SEQ.data()) == 0x0807060504030201ull);
static_assert(load_be64(SEQ.data()) == 0x0102030405060708ull);
// Compiling this at all rules out stores that go through a cast pointer, which a constant
// expression does not allow.
static_assert([] {
  std::array<uint8_t, 8> b{};
  store_be32(b.data(), 0xA1B2C3D4);
  store_le16(b.data() + 4, 0xBEEF);
  return b[0] == 0xA1 && b[3] == 0xD4 && b[4] == 0xEF && b[5] == 0xBE;
}());

TEST(Bytes, ReadsAndWritesEachOrderAtAnyAlignment) {
  // Unaligned offsets too: the loads must not assume an aligned pointer.
  struct Case {
    size_t at;
    uint16_t le16, be16;
    uint32_t le32, be32;
    uint64_t le64, be64;
  } cases[] = {
      {0, 0x0201, 0x0102, 0x04030201, 0x01020304, 0x0807060504030201, 0x0102030405060708},
      {1, 0x0302, 0x0203, 0x05040302, 0x02030405, 0x0908070605040302, 0x0203040506070809},
      {3, 0x0504, 0x0405, 0x07060504, 0x04050607, 0xB1A0090807060504, 0x040506070809A0B1},
      {7, 0x0908, 0x0809, 0xB1A00908, 0x0809A0B1, 0xF5E4D3C2B1A00908, 0x0809A0B1C2D3E4F5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const uint8_t* p = SEQ.data() + c.at;
    EXPECT_EQ(load_le16(p), c.le16);
    EXPECT_EQ(load_be16(p), c.be16);
    EXPECT_EQ(load_le32(p), c.le32);
    EXPECT_EQ(load_be32(p), c.be32);
    EXPECT_EQ(load_le64(p), c.le64);
    EXPECT_EQ(load_be64(p), c.be64);
    EXPECT_EQ(load16(p, true), c.be16);
    EXPECT_EQ(load16(p, false), c.le16);
    EXPECT_EQ(load32(p, true), c.be32);
    EXPECT_EQ(load32(p, false), c.le32);

    std::array<uint8_t, 32> out{};
    store_le64(out.data() + c.at, c.le64);
    // Storing the little-endian value in big-endian order reverses the source bytes: at offset 0
    // the output is 08 07 down to 01, hence p[7 - i] below.
    store_be64(out.data() + c.at + 8, c.le64);
    store_be32(out.data() + c.at + 16, c.be32);
    store_le16(out.data() + c.at + 20, c.le16);
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(out[c.at + i], p[i]);
      EXPECT_EQ(out[c.at + 8 + i], p[7 - i]);
    }
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[c.at + 16 + i], p[i]);
    EXPECT_EQ(out[c.at + 20], p[0]);
    EXPECT_EQ(out[c.at + 21], p[1]);
  }
}

TEST(Bytes, SocketFieldsHoldNetworkOrder) {
  uint16_t port = 0;
  store_net16(port, 18732);
  const auto* raw = reinterpret_cast<const uint8_t*>(&port);
  // 18732 is 0x492C, so 0x49 comes first in memory whatever the machine's own order is.
  EXPECT_EQ(raw[0], 18732 >> 8);
  EXPECT_EQ(raw[1], 18732 & 0xFF);
  EXPECT_EQ(load_net16(port), 18732);
}

}  // namespace
}  // namespace vantrel
