/*
 * Appends integers, strings and byte runs to one growing vector, and each writer returns the
 * object so that a whole header can be built in one chain. The little-endian writers share a
 * private loop, and be32 is two be16 calls, high half first. A value wider than its field is cut
 * to the low bytes without an error.
 */
#pragma once
// Little-endian byte building for payloads and headers.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::synth {

class Bytes {
 public:
  std::vector<uint8_t> b;

  Bytes& u8(uint64_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& u16(uint64_t v) { return le(v, 2); }
  Bytes& u32(uint64_t v) { return le(v, 4); }
  Bytes& u64(uint64_t v) { return le(v, 8); }
  Bytes& i32(int64_t v) { return le(static_cast<uint64_t>(v), 4); }
  Bytes& i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
  Bytes& be16(uint64_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& be32(uint64_t v) {
    be16(v >> 16);
    return be16(v & 0xFFFF);
  }
  // Base-128, lowest group first, in the fewest bytes.
  Bytes& varint(uint64_t v) {
    while (v >= 0x80) {
      // The cast keeps the low eight bits, so setting bit 7 needs no mask first: 300 gives AC 02.
      b.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // The same number spread over `width` bytes (the game's payload varints allow this).
  Bytes& varint_wide(uint64_t v, int width) {
    // Width 3 writes 5 as 85 80 00. Bits above 7 * width are dropped, so width must be at least
    // varint_width(v).
    for (int i = 0; i + 1 < width; ++i) {
      b.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    b.push_back(static_cast<uint8_t>(v & 0x7F));
    return *this;
  }
  // A u8 length, then the UTF-8 bytes.
  Bytes& name(std::string_view s) {
    // The prefix is one byte, so s may hold at most 255 bytes.
    u8(s.size());
    return raw(s);
  }
  Bytes& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(std::span<const uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes& fill(size_t n, uint8_t v) {
    b.insert(b.end(), n, v);
    return *this;
  }

 private:
  Bytes& le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// Must agree with Bytes::varint: 0 and 127 take one byte, 128 takes two.
inline int varint_width(uint64_t v) {
  int w = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++w;
  }
  return w;
}

}  // namespace vantrel::synth
