#pragma once
// IPv4/TCP (and a little UDP and IPv6 noise) packet building with real header lengths and
// checksums, so that ordinary network tools read the captures.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::synth {

using Ip4 = std::array<uint8_t, 4>;

struct Endpoint {
  Ip4 ip{};
  uint16_t port = 0;
};

inline constexpr uint8_t TCP_FIN = 0x01;
inline constexpr uint8_t TCP_SYN = 0x02;
inline constexpr uint8_t TCP_RST = 0x04;
inline constexpr uint8_t TCP_PSH = 0x08;
inline constexpr uint8_t TCP_ACK = 0x10;

struct TcpHeader {
  Endpoint src, dst;
  uint32_t seq = 0;
  uint32_t ack = 0;
  uint8_t flags = TCP_ACK;
  uint16_t window = 512;
  uint16_t ip_id = 0;
  uint8_t ttl = 64;
  bool mss_option = false;  // on SYNs
  bool ts_option = false;   // timestamps option (12 bytes with padding)
  uint32_t ts_val = 0, ts_ecr = 0;
  bool ip_option = false;  // a 4-byte IP option (router alert): header length 24
};

std::vector<uint8_t> tcp_packet(const TcpHeader& h, std::span<const uint8_t> payload);
std::vector<uint8_t> udp_packet(const Endpoint& src, const Endpoint& dst, uint16_t ip_id,
                                std::span<const uint8_t> payload);
// An IPv6 TCP packet; not IPv4, so the pipeline must pass it by.
std::vector<uint8_t> ipv6_tcp_packet(uint16_t sport, uint16_t dport, uint32_t seq,
                                     std::span<const uint8_t> payload);

uint16_t inet_checksum(std::span<const uint8_t> data, uint32_t sum = 0);

// Offsets into a packet built by `tcp_packet` without the IP option.
inline constexpr size_t PACKET_SEQ_AT = 24;
inline constexpr size_t PACKET_ACK_AT = 28;
inline constexpr size_t PACKET_SUM_AT = 36;

// Rewrites the sequence and acknowledgement numbers of a packet built by `tcp_packet` (without
// the IP option), updating the TCP checksum incrementally.
void patch_seq_ack(std::span<uint8_t> packet, uint32_t seq, uint32_t ack);

}  // namespace vantrel::synth
