#pragma once
// Reading the IPv4 and TCP headers of a captured packet: the flow, the sequence number, the
// flags the reassembler acts on and the payload. Options, checksums and fragments are not
// examined.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "capture/flow_key.hpp"

namespace vantrel {

// Header layout: offsets from the start of each header.
inline constexpr size_t IP_TCP_MIN = 40;  // both headers without options
inline constexpr uint8_t IP_VERSION_4 = 4;
inline constexpr size_t IP_TOTAL_LEN_AT = 2;
inline constexpr size_t IP_PROTO_AT = 9;
inline constexpr uint8_t IP_PROTO_TCP = 6;
inline constexpr size_t IP_SRC_AT = 12;
inline constexpr size_t IP_DST_AT = 16;
inline constexpr size_t TCP_SPORT_AT = 0;
inline constexpr size_t TCP_DPORT_AT = 2;
inline constexpr size_t TCP_SEQ_AT = 4;
inline constexpr size_t TCP_OFFSET_AT = 12;  // high nibble: header length in 32-bit words
inline constexpr size_t TCP_FLAGS_AT = 13;
inline constexpr size_t TCP_HEADER_MIN = 20;
inline constexpr uint8_t TCP_FLAG_FIN = 0x01;
inline constexpr uint8_t TCP_FLAG_SYN = 0x02;
inline constexpr uint8_t TCP_FLAG_RST = 0x04;

// The IPv4 header's length, from the low nibble of its first byte (32-bit words).
constexpr size_t ip_header_len(const uint8_t* ip) { return size_t(ip[0] & 0x0F) * 4; }

struct Segment {
  FlowKey key;
  uint32_t seq = 0;
  bool syn = false;
  bool end = false;                  // FIN or RST
  std::span<const uint8_t> payload;  // points into the packet
};

// Nothing when the packet is not a usable IPv4 TCP packet.
std::optional<Segment> parse_ip_tcp(std::span<const uint8_t> packet);

}  // namespace vantrel
