/*
 * Builds whole IP packets as byte vectors: the transport segment comes first with its checksum
 * field zero, then the checksum is computed over pseudo-header and segment and stored in place,
 * and last the IP header is put in front. The checksum helpers share one unfolded 32-bit running
 * sum, which lets addresses, protocol, length and data be added in separate calls and folded once.
 * patch_seq_ack changes a finished packet without summing its payload again.
 */
#include "synth/packet.hpp"

#include "platform/bytes.hpp"
#include "synth/bytes.hpp"

namespace vantrel::synth {

namespace {

// Carries pile up in the upper half of the sum until fold() brings them down. An odd last byte is
// padded, so when calls are chained only the final span may have an odd length.
uint32_t sum_words(std::span<const uint8_t> d, uint32_t sum) {
  size_t i = 0;
  for (; i + 1 < d.size(); i += 2) sum += load_be16(d.data() + i);
  if (i < d.size()) sum += static_cast<uint32_t>(d[i]) * 256;  // padded with a zero byte
  return sum;
}

// One pass can produce a new carry, hence the loop: 0x2FFFF becomes 0x10001, then 2, and the
// result is its complement 0xFFFD.
uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> ip_header(const Ip4& src, const Ip4& dst, uint8_t proto, uint16_t id,
                               uint8_t ttl, size_t payload_len, bool option) {
  const size_t hl = option ? 24 : 20;
  Bytes b;
  // The header length goes in as 32-bit words: 20 bytes give 0x45 and 24 bytes with the option
  // give 0x46.
  b.u8(0x40 | (hl / 4)).u8(0).be16(hl + payload_len).be16(id).be16(0x4000).u8(ttl).u8(proto);
  b.be16(0).raw(src).raw(dst);
  if (option) b.u8(0x94).u8(0x04).be16(0);  // router alert
  // Offset 10 is the header checksum, still zero from the line above while the sum is taken.
  store_be16(b.b.data() + 10, fold(sum_words(b.b, 0)));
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
  // Both sizes are multiples of four, as the data offset needs: with both options the header is 36
  // bytes and the offset byte (36 / 4) << 4 = 0x90.
  size_t opt = (h.mss_option ? 4 : 0) + (h.ts_option ? 12 : 0);
  t.be16(h.src.port).be16(h.dst.port).be32(h.seq).be32(h.ack);
  t.u8(((20 + opt) / 4) << 4).u8(h.flags).be16(h.window).be16(0).be16(0);
  if (h.mss_option) t.u8(2).u8(4).be16(1460);
  if (h.ts_option) t.u8(1).u8(1).u8(8).u8(10).be32(h.ts_val).be32(h.ts_ecr);
  t.raw(payload);
  store_be16(t.b.data() + 16, fold(sum_words(t.b, pseudo(h.src.ip, h.dst.ip, 6, t.b.size()))));
  auto out = ip_header(h.src.ip, h.dst.ip, 6, h.ip_id, h.ttl, t.b.size(), h.ip_option);
  out.insert(out.end(), t.b.begin(), t.b.end());
  return out;
}

std::vector<uint8_t> udp_packet(const Endpoint& src, const Endpoint& dst, uint16_t ip_id,
                                std::span<const uint8_t> payload) {
  Bytes u;
  u.be16(src.port).be16(dst.port).be16(8 + payload.size()).be16(0).raw(payload);
  uint16_t sum = fold(sum_words(u.b, pseudo(src.ip, dst.ip, 17, u.b.size())));
  // In UDP over IPv4 a zero field means that no checksum was sent, so a computed zero is written
  // as its equivalent 0xFFFF.
  if (sum == 0) sum = 0xFFFF;
  store_be16(u.b.data() + 6, sum);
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
  // The IPv6 pseudo-header adds the segment length and the next-header value 6. IPv6 itself has no
  // header checksum to fill in.
  s += static_cast<uint32_t>(t.b.size()) + 6;
  store_be16(t.b.data() + 16, fold(sum_words(t.b, s)));
  Bytes b;
  b.be32(0x60000000).be16(t.b.size()).u8(6).u8(64).raw(src).raw(dst).raw(t.b);
  return std::move(b.b);
}

void patch_seq_ack(std::span<uint8_t> p, uint32_t seq, uint32_t ack) {
  // RFC 1624: HC' = ~(~HC + ~m + m') over each changed 16-bit word.
  uint32_t sum = static_cast<uint16_t>(~load_be16(p.data() + PACKET_SUM_AT));
  auto change = [&](size_t at, uint32_t v) {
    const uint32_t old = load_be32(p.data() + at);
    // The casts cut each complement back to 16 bits; without them the set upper bits would spoil
    // the sum. Changing a word from 1 to 2 adds 0xFFFE + 2 = 0x10000, which folds to the expected
    // 1.
    sum += static_cast<uint16_t>(~(old >> 16)) + static_cast<uint16_t>(~(old & 0xFFFF));
    sum += (v >> 16) + (v & 0xFFFF);
    store_be32(p.data() + at, v);
  };
  change(PACKET_SEQ_AT, seq);
  change(PACKET_ACK_AT, ack);
  // fold() applies the final complement, so the sum is passed in uncomplemented.
  store_be16(p.data() + PACKET_SUM_AT, fold(sum));
}

}  // namespace vantrel::synth
