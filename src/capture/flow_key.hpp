#pragma once
// One direction of a TCP connection, as the pipeline, the lag monitor and the hub key their
// per-flow state. Header only: a component that keys by flow needs nothing else of the capture.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel {

struct FlowKey {
  std::array<uint8_t, 4> src{};  // as on the wire
  uint16_t sport = 0;
  std::array<uint8_t, 4> dst{};
  uint16_t dport = 0;
  bool operator==(const FlowKey&) const = default;
};

struct FlowKeyHash {
  size_t operator()(const FlowKey& k) const noexcept {
    uint64_t a;
    std::memcpy(&a, k.src.data(), 4);
    std::memcpy(reinterpret_cast<uint8_t*>(&a) + 4, k.dst.data(), 4);
    const uint64_t b = uint64_t(k.sport) << 16 | k.dport;
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return size_t(h);
  }
};

}  // namespace vantrel
