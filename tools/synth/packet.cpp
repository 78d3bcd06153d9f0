#include "synth/packet.hpp"

#include "synth/bytes.hpp"

namespace vantrel::synth {

namespace {

uint32_t sum_words(std::span<const uint8_t> d, uint32_t sum) {
  size_t i = 0;
  for (; i + 1 < d.size(); i += 2) sum += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  if (i < d.size()) sum += static_cast<uint32_t>(d[i] << 8);
  return sum;
}

uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint32_t read_be32(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint32_t>(p[at]) << 24 | static_cast<uint32_t>(p[at + 1]) << 16 |
         static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3];
}

void write_be32(std::span<uint8_t> p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v >> 24);
  p[at + 1] = static_cast<uint8_t>(v >> 16);
  p[at + 2] = static_cast<uint8_t>(v >> 8);
  p[at + 3] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> ip_header(const Ip4& src, const Ip4& dst, uint8_t proto, uint16_t id,
                               uint8_t ttl, size_t payload_len, bool option) {
  const size_t hl = option ? 24 : 20;
  Bytes b;
  b.u8(0x40 | (hl / 4)).u8(0).be16(hl + payload_len).be16(id).be16(0x4000).u8(ttl).u8(proto);
  b.be16(0).raw(src).raw(dst);
  if (option) b.u8(0x94).u8(0x04).be16(0);  // router alert
  const uint16_t sum = fold(sum_words(b.b, 0));
  b.b[10] = static_cast<uint8_t>(sum >> 8);
  b.b[11] = static_cast<uint8_t>(sum);
  return std::move(b.b);
}

uint32_t pseudo(const Ip4& src, const Ip4& dst, uint8_t proto, size_t len) {
  uint32_t s = sum_words(src, 0);
  s = sum_words(dst, s);
  return s + proto + static_cast<uint32_t>(len);
}

}  // namespace

uint16_t inet_checksum(std::span<const uint8_t> data, uint32_t sum) {
  return fold(sum_words(data, sum));
}

std::vector<uint8_t> tcp_packet(const TcpHeader& h, std::span<const uint8_t> payload) {
  Bytes t;
  size_t opt = (h.mss_option ? 4 : 0) + (h.ts_option ? 12 : 0);
  t.be16(h.src.port).be16(h.dst.port).be32(h.seq).be32(h.ack);
  t.u8(((20 + opt) / 4) << 4).u8(h.flags).be16(h.window).be16(0).be16(0);
  if (h.mss_option) t.u8(2).u8(4).be16(1460);
  if (h.ts_option) t.u8(1).u8(1).u8(8).u8(10).be32(h.ts_val).be32(h.ts_ecr);
  t.raw(payload);
  const uint16_t sum = fold(sum_words(t.b, pseudo(h.src.ip, h.dst.ip, 6, t.b.size())));
  t.b[16] = static_cast<uint8_t>(sum >> 8);
  t.b[17] = static_cast<uint8_t>(sum);
  auto out = ip_header(h.src.ip, h.dst.ip, 6, h.ip_id, h.ttl, t.b.size(), h.ip_option);
  out.insert(out.end(), t.b.begin(), t.b.end());
  return out;
}

std::vector<uint8_t> udp_packet(const Endpoint& src, const Endpoint& dst, uint16_t ip_id,
                                std::span<const uint8_t> payload) {
  Bytes u;
  u.be16(src.port).be16(dst.port).be16(8 + payload.size()).be16(0).raw(payload);
  uint16_t sum = fold(sum_words(u.b, pseudo(src.ip, dst.ip, 17, u.b.size())));
  if (sum == 0) sum = 0xFFFF;
  u.b[6] = static_cast<uint8_t>(sum >> 8);
  u.b[7] = static_cast<uint8_t>(sum);
  auto out = ip_header(src.ip, dst.ip, 17, ip_id, 64, u.b.size(), false);
  out.insert(out.end(), u.b.begin(), u.b.end());
  return out;
}

std::vector<uint8_t> ipv6_tcp_packet(uint16_t sport, uint16_t dport, uint32_t seq,
                                     std::span<const uint8_t> payload) {
  static const uint8_t src[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const uint8_t dst[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  Bytes t;
  t.be16(sport).be16(dport).be32(seq).be32(0).u8(0x50).u8(TCP_ACK | TCP_PSH).be16(512);
  t.be16(0).be16(0).raw(payload);
  uint32_t s = sum_words(src, 0);
  s = sum_words(dst, s);
  s += static_cast<uint32_t>(t.b.size()) + 6;
  const uint16_t sum = fold(sum_words(t.b, s));
  t.b[16] = static_cast<uint8_t>(sum >> 8);
  t.b[17] = static_cast<uint8_t>(sum);
  Bytes b;
  b.be32(0x60000000).be16(t.b.size()).u8(6).u8(64).raw(src).raw(dst).raw(t.b);
  return std::move(b.b);
}

void patch_seq_ack(std::span<uint8_t> p, uint32_t seq, uint32_t ack) {
  // RFC 1624: HC' = ~(~HC + ~m + m') over each changed 16-bit word.
  uint32_t sum = static_cast<uint16_t>(~(p[TCP_SUM_AT] << 8 | p[TCP_SUM_AT + 1]));
  auto change = [&](size_t at, uint32_t v) {
    const uint32_t old = read_be32(p, at);
    sum += static_cast<uint16_t>(~(old >> 16)) + static_cast<uint16_t>(~(old & 0xFFFF));
    sum += (v >> 16) + (v & 0xFFFF);
    write_be32(p, at, v);
  };
  change(TCP_SEQ_AT, seq);
  change(TCP_ACK_AT, ack);
  const uint16_t c = fold(sum);
  p[TCP_SUM_AT] = static_cast<uint8_t>(c >> 8);
  p[TCP_SUM_AT + 1] = static_cast<uint8_t>(c);
}

}  // namespace vantrel::synth
