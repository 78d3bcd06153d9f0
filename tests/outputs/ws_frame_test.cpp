/*
 * Checks WebSocket framing in both directions, and the two handshake hashes against known answers.
 * Frames built by ws_frame are compared byte by byte and then fed back to ws_decode, while
 * unmasked frames, as a server sends them, are put together by hand. The decoder takes a buffer
 * that may hold part of a frame or more than one: it asks for more on a short buffer, and
 * otherwise reports how many bytes the frame used, so that the caller can go on from there.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "outputs/clips.hpp"

namespace vantrel {
namespace {

using Status = WsDecoded::Status;

// Builds the string one byte at a time, so zero bytes survive where a plain C string would end at
// the first one.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += char(x);
  return s;
}

// The length forms: one byte below 126, 16 bits below 65536, else 64 bits.
TEST(WsFrame, LengthFormsAndMask) {
  struct Case {
    size_t n;
    std::string length_bytes;
  };
  // The first length byte carries the mask bit 0x80 as well: 0xFE is 0x80 + 126 and announces two
  // length bytes, 0xFF is 0x80 + 127 and announces eight. The sizes sit on both sides of each
  // switch.
  const std::vector<Case> cases = {
      {0, bytes({0x80})},
      {125, bytes({0x80 | 125})},
      {126, bytes({0xFE, 0x00, 0x7E})},
      {65535, bytes({0xFE, 0xFF, 0xFF})},
      {65536, bytes({0xFF, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
  };
  const std::array<uint8_t, 4> mask = {0x12, 0x34, 0xAB, 0xCD};
  for (const Case& c : cases) {
    std::string payload(c.n, '\0');
    for (size_t i = 0; i < c.n; ++i) payload[i] = char('a' + i % 26);
    const std::string f = ws_frame(0x81, payload, mask);
    SCOPED_TRACE(c.n);
    // For n = 126 that is 1 + 3 + 4 + 126 = 134 bytes.
    ASSERT_EQ(f.size(), 1 + c.length_bytes.size() + 4 + c.n);
    EXPECT_EQ(uint8_t(f[0]), 0x81);
    EXPECT_EQ(f.substr(1, c.length_bytes.size()), c.length_bytes);
    EXPECT_EQ(f.substr(1 + c.length_bytes.size(), 4), bytes({0x12, 0x34, 0xAB, 0xCD}));
    const std::string body = f.substr(1 + c.length_bytes.size() + 4);
    for (size_t i = 0; i < c.n; ++i)
      ASSERT_EQ(uint8_t(body[i]), uint8_t(payload[i]) ^ mask[i % 4]) << "byte " << i;

    // Masked frames read back, and every cut-off prefix asks for more.
    WsDecoded d = ws_decode(f);
    ASSERT_EQ(d.status, Status::Frame);
    EXPECT_EQ(d.opcode, 0x1);
    EXPECT_EQ(d.payload, payload);
    EXPECT_EQ(d.used, f.size());
    // The third cut ends one byte short of the full length field; the last drops the final payload
    // byte, or the final mask byte when the payload is empty.
    for (size_t cut : {size_t(0), size_t(1), c.length_bytes.size(), f.size() - 1})
      EXPECT_EQ(ws_decode(std::string_view(f).substr(0, cut)).status, Status::Incomplete) << cut;
  }
}

TEST(WsFrame, ServerFramesUnmaskedAndFollowedByMore) {
  for (size_t n : {size_t(125), size_t(126), size_t(65535), size_t(65536)}) {
    std::string f = bytes({0x81});
    if (n < 126) {
      f += char(n);
    } else if (n < 65536) {
      f += bytes({126, int(n >> 8), int(n & 0xFF)});
    } else {
      f += bytes({127, 0, 0, 0, 0, 0, int(n >> 16), int((n >> 8) & 0xFF), int(n & 0xFF)});
    }
    const std::string payload(n, 'x');
    const std::string next = bytes({0x89, 0x00});  // a ping right behind it
    WsDecoded d = ws_decode(f + payload + next);
    ASSERT_EQ(d.status, Status::Frame) << n;
    EXPECT_EQ(d.payload, payload);
    // The count stops at the first frame, so the ping starts exactly at d.used.
    EXPECT_EQ(d.used, f.size() + n);
    WsDecoded ping = ws_decode(std::string_view(f + payload + next).substr(d.used));
    EXPECT_EQ(ping.status, Status::Frame);
    EXPECT_EQ(ping.opcode, WS_PING);
  }
}

TEST(WsFrame, OversizedLengthRefusedFromTheHeaderAlone) {
  // 64 MiB and the largest 64-bit length, stated with nothing behind them.
  const std::string big = bytes({0x81, 127, 0, 0, 0, 0, 0x04, 0, 0, 0});
  WsDecoded d = ws_decode(big);
  EXPECT_EQ(d.status, Status::TooLarge);
  EXPECT_EQ(d.length, uint64_t(64) << 20);
  EXPECT_TRUE(d.payload.empty());
  EXPECT_EQ(ws_decode(bytes({0x81, 127, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})).status,
            Status::TooLarge);
  // At the limit itself the frame is merely incomplete.
  std::string at_limit = bytes({0x81, 127, 0, 0, 0, 0, 0, 0x40, 0, 0});
  // The stated length is 0x400000, or 4 MiB, which is still accepted.
  EXPECT_EQ(ws_decode(at_limit).status, Status::Incomplete);
}

TEST(WsHandshake, AcceptValueOfTheRfcExample) {
  EXPECT_EQ(ws_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(ObsAuth, PublishedWorkedExample) {
  // The last two arguments look alike, so a swap would show only in the result.
  EXPECT_EQ(auth_string("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                        "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

}  // namespace
}  // namespace vantrel
