#pragma once
// Small byte builders for hand-made wire fixtures.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::test {

using Bytes = std::vector<uint8_t>;

struct B {
  Bytes b;

  B& u8(uint64_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  B& le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  B& u16(uint64_t v) { return le(v, 2); }
  B& u32(uint64_t v) { return le(v, 4); }
  B& u64(uint64_t v) { return le(v, 8); }
  B& i32(int64_t v) { return le(uint64_t(v), 4); }
  B& i64(int64_t v) { return le(uint64_t(v), 8); }
  B& varint(uint64_t v) {
    do {
      uint8_t c = v & 0x7F;
      v >>= 7;
      if (v) c |= 0x80;
      b.push_back(c);
    } while (v);
    return *this;
  }
  B& raw(std::span<const uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  B& raw(std::initializer_list<uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  B& str(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  B& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // A length-prefixed name as the messages carry it.
  B& name(std::string_view s) { return u8(s.size()).str(s); }
  operator Bytes() const { return b; }
  operator std::span<const uint8_t>() const { return b; }
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A frame: length varint v = body size + 4, then the body (opcode bytes and payload).
inline Bytes frame_of_body(const Bytes& body) { return B{}.varint(body.size() + 4).raw(body); }

inline Bytes frame(uint16_t opcode, const Bytes& payload) {
  return frame_of_body(B{}.u8(opcode >> 8).u8(opcode & 0xFF).raw(payload));
}

// An LZ4 block of literals only, enough to carry any plain bytes.
inline Bytes literal_block(const Bytes& plain) {
  B out;
  const size_t n = plain.size();
  if (n < 15) {
    out.u8(n << 4);
  } else {
    out.u8(0xF0);
    size_t rest = n - 15;
    while (rest >= 255) {
      out.u8(255);
      rest -= 255;
    }
    out.u8(rest);
  }
  return out.raw(plain);
}

// A bundle body: FF FF, the declared plain size, the block.
inline Bytes bundle_body(const Bytes& block, uint32_t declared) {
  return B{}.raw({0xFF, 0xFF}).u32(declared).raw(block);
}

inline Bytes bundle(const Bytes& plain) {
  return frame_of_body(bundle_body(literal_block(plain), uint32_t(plain.size())));
}

inline Bytes envelope(const Bytes& body) { return B{}.u32(body.size()).raw(body); }

}  // namespace vantrel::test
