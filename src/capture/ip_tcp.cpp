// Runs once per captured packet: reads in place, allocates nothing.

#include "capture/ip_tcp.hpp"

#include <algorithm>

#include "platform/bytes.hpp"

namespace vantrel {

// Checks lengths before it reads the TCP fields, then copies the flow key and leaves the payload
// as a view of the caller's buffer, valid as long as that buffer.
std::optional<Segment> parse_ip_tcp(std::span<const uint8_t> packet) {
  if (packet.size() < IP_TCP_MIN) return std::nullopt;
  const uint8_t* p = packet.data();
  if ((p[0] >> 4) != IP_VERSION_4 || p[IP_PROTO_AT] != IP_PROTO_TCP) return std::nullopt;
  size_t ihl = ip_header_len(p);
  size_t total = load_be16(p + IP_TOTAL_LEN_AT);
  // A total length of 0 or beyond the buffer falls back to the buffer's size; a smaller one cuts
  // trailing bytes: 60 captured, total 52, two 20-byte headers leave 12.
  size_t end = total > 0 && total <= packet.size() ? total : packet.size();
  if (ihl > end || end - ihl < TCP_HEADER_MIN) return std::nullopt;
  const uint8_t* t = p + ihl;
  Segment s;
  std::copy_n(p + IP_SRC_AT, 4, s.key.src.begin());
  std::copy_n(p + IP_DST_AT, 4, s.key.dst.begin());
  s.key.sport = load_be16(t + TCP_SPORT_AT);
  s.key.dport = load_be16(t + TCP_DPORT_AT);
  s.seq = load_be32(t + TCP_SEQ_AT);
  size_t doff = size_t(t[TCP_OFFSET_AT] >> 4) * 4;
  uint8_t flags = t[TCP_FLAGS_AT];
  s.syn = flags & TCP_FLAG_SYN;
  s.end = flags & (TCP_FLAG_FIN | TCP_FLAG_RST);
  size_t start = ihl + doff;
  if (start < end) s.payload = packet.subspan(start, end - start);
  return s;
}

}  // namespace vantrel
