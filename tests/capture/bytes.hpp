#pragma once
// Small byte builders for capture tests: IPv4/TCP packets, game frames, capture file blocks.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace vantrel::test {

using Bytes = std::vector<uint8_t>;

struct Out {
  Bytes b;
  bool be = false;

  Out& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Out& u16(uint16_t v) {
    if (be) {
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    } else {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    }
    return *this;
  }
  Out& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (be ? 24 - 8 * i : 8 * i)));
    return *this;
  }
  Out& raw(std::span<const uint8_t> v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Out& raw(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
};

inline constexpr uint8_t TCP_FIN = 0x01, TCP_SYN = 0x02, TCP_RST = 0x04, TCP_ACK = 0x10;

struct Tcp {
  std::array<uint8_t, 4> src{10, 0, 0, 1};
  uint16_t sport = 7777;
  std::array<uint8_t, 4> dst{192, 168, 1, 2};
  uint16_t dport = 50000;
  uint32_t seq = 0;
  uint8_t flags = TCP_ACK;
};

// An IPv4 packet with a 20-byte IP header and a 20-byte TCP header.
inline Bytes ip_tcp(const Tcp& t, std::span<const uint8_t> payload = {}) {
  Out o;
  o.be = true;
  o.u8(0x45).u8(0).u16(uint16_t(40 + payload.size())).u16(0).u16(0x4000).u8(64).u8(6).u16(0);
  o.raw(t.src).raw(t.dst);
  o.u16(t.sport).u16(t.dport).u32(t.seq).u32(0).u8(0x50).u8(t.flags).u16(65535).u16(0).u16(0);
  o.raw(payload);
  return o.b;
}

// One game frame: length varint, two opcode bytes in wire order, payload.
inline Bytes frame(uint16_t opcode, std::span<const uint8_t> payload) {
  Bytes out;
  uint64_t v = payload.size() + 6;
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    out.push_back(v ? byte | 0x80 : byte);
  } while (v);
  out.push_back(uint8_t(opcode >> 8));
  out.push_back(uint8_t(opcode));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A server clock tick frame (00 36, 8-byte millisecond value): the simplest decodable event.
inline Bytes tick_frame(uint64_t ms) {
  Bytes p;
  for (int i = 0; i < 8; ++i) p.push_back(uint8_t(ms >> (8 * i)));
  return frame(0x0036, p);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace vantrel::test
