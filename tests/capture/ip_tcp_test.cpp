/*
 * Checks the packet parser by building one well-formed packet and editing single header bytes in
 * copies of it. The edited packets sit in a table beside the expected outcome, and one loop parses
 * the rows and compares acceptance, payload length and the two flag results. Byte offsets in the
 * edits count from the start of the IP header.
 */
#include "capture/ip_tcp.hpp"

#include <gtest/gtest.h>

#include "bytes.hpp"

using namespace vantrel;
using namespace vantrel::test;

TEST(ParseIpTcp, ReadsHeadersAndBoundsThePayload) {
  Tcp t;
  t.seq = 0xDEADBEEF;
  const Bytes ten(10, 0x5A);
  const Bytes base = ip_tcp(t, ten);

  auto seg = parse_ip_tcp(base);
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->key.src, t.src);
  EXPECT_EQ(seg->key.dst, t.dst);
  EXPECT_EQ(seg->key.sport, t.sport);
  EXPECT_EQ(seg->key.dport, t.dport);
  EXPECT_EQ(seg->seq, 0xDEADBEEF);
  EXPECT_EQ(seg->payload.data(), base.data() + 40);  // points into the packet

  auto with = [&](auto&& edit) {
    Bytes b = base;
    edit(b);
    return b;
  };
  // Byte 33 holds the TCP flags: 20 bytes of IP header plus offset 13.
  auto flags = [&](uint8_t f) { return with([f](Bytes& b) { b[33] = f; }); };
  Bytes ip_options = base;
  // The header grows to 24 bytes, so its length nibble becomes 6 words and the total length goes
  // from 50 to 54.
  ip_options.insert(ip_options.begin() + 20, {1, 1, 1, 1});
  ip_options[0] = 0x46;
  ip_options[3] += 4;

  struct Case {
    const char* name;
    Bytes pkt;
    bool ok;
    size_t payload = 0;
    bool syn = false, end = false;
  } cases[] = {
      {"plain", base, true, 10},
      {"39 bytes", Bytes(base.begin(), base.begin() + 39), false},
      {"bare headers", Bytes(base.begin(), base.begin() + 40), true, 0},
      {"IPv6 nibble", with([](Bytes& b) { b[0] = 0x65; }), false},
      {"UDP", with([](Bytes& b) { b[9] = 17; }), false},
      {"total length 0 uses the packet's", with([](Bytes& b) { b[2] = b[3] = 0; }), true, 10},
      {"total length past the packet", with([](Bytes& b) { b[2] = 0x10; }), true, 10},
      {"trailing padding cut by total length", with([](Bytes& b) {
         b.insert(b.end(), 6, 0);
         // A total length of 44 leaves 44 - 40 = 4 payload bytes and cuts off the rest.
         b[3] = 44;
       }),
       true, 4},
      {"IP options move the TCP header", ip_options, true, 10},
      {"IP header leaves under 20 TCP bytes", with([](Bytes& b) { b[0] = 0x4F; }), false},
      {"data offset past the end", with([](Bytes& b) { b[32] = 0xF0; }), true, 0},
      {"SYN", flags(TCP_SYN), true, 10, true, false},
      {"SYN+ACK", flags(TCP_SYN | TCP_ACK), true, 10, true, false},
      {"FIN", flags(TCP_FIN | TCP_ACK), true, 10, false, true},
      {"RST", flags(TCP_RST), true, 10, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parse_ip_tcp(c.pkt);
    ASSERT_EQ(s.has_value(), c.ok);
    if (!s) continue;
    EXPECT_EQ(s->payload.size(), c.payload);
    EXPECT_EQ(s->syn, c.syn);
    EXPECT_EQ(s->end, c.end);
    // Indexing an empty payload would be out of bounds.
    if (c.payload) {
      EXPECT_EQ(s->payload[0], 0x5A);
    }
  }
}
