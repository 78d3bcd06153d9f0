// The per-packet hot path: header reading and in-order reassembly allocate nothing.

#include <algorithm>

#include "capture/pipeline.hpp"

namespace vantrel {

namespace {

constexpr uint32_t BEHIND = 0x80000000u;  // a forward distance this large means "behind"

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

std::optional<Segment> parse_ip_tcp(std::span<const uint8_t> packet) {
  if (packet.size() < 40) return std::nullopt;
  const uint8_t* p = packet.data();
  if ((p[0] >> 4) != 4 || p[9] != 6) return std::nullopt;
  size_t ihl = size_t(p[0] & 0x0F) * 4;
  size_t total = be16(p + 2);
  size_t end = total > 0 && total <= packet.size() ? total : packet.size();
  if (ihl > end || end - ihl < 20) return std::nullopt;
  const uint8_t* t = p + ihl;
  Segment s;
  std::copy_n(p + 12, 4, s.key.src.begin());
  std::copy_n(p + 16, 4, s.key.dst.begin());
  s.key.sport = be16(t);
  s.key.dport = be16(t + 2);
  s.seq = be32(t + 4);
  size_t doff = size_t(t[12] >> 4) * 4;
  uint8_t flags = t[13];
  s.syn = flags & 0x02;
  s.end = flags & 0x05;
  size_t start = ihl + doff;
  if (start < end) s.payload = packet.subspan(start, end - start);
  return s;
}

void Reassembler::feed(uint32_t seq, std::span<const uint8_t> data, const Sink& out) {
  lost = false;
  if (!next) next = seq;
  uint32_t d = seq - *next;
  if (d >= BEHIND) {
    lost = true;
    uint32_t overlap = *next - seq;
    if (overlap >= data.size()) return;
    data = data.subspan(overlap);
    seq = *next;
    d = 0;
  }
  if (d == 0) {
    *next += uint32_t(data.size());
    out(data, false);
  } else {
    lost = true;
    auto same = std::find_if(pending_.begin(), pending_.end(),
                             [seq](const Pending& p) { return p.seq == seq; });
    if (same != pending_.end()) {
      same->data.assign(data.begin(), data.end());  // keeps its place in the order
    } else {
      pending_.push_back({seq, std::vector<uint8_t>(data.begin(), data.end())});
    }
    if (pending_.size() <= MAX_PENDING) return;
    // Too many waiting behind the hole: give it up and continue from the nearest segment.
    auto nearest = pending_.begin();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (uint32_t(it->seq - *next) < uint32_t(nearest->seq - *next)) nearest = it;
    }
    Pending p = std::move(*nearest);
    pending_.erase(nearest);
    *next = p.seq + uint32_t(p.data.size());
    out(p.data, true);
  }
  // Drain what the advanced `next` has reached, pass after pass in stored order.
  bool removed = true;
  while (removed && !pending_.empty()) {
    removed = false;
    for (size_t i = 0; i < pending_.size();) {
      uint32_t dist = pending_[i].seq - *next;
      if (dist != 0 && dist < BEHIND) {
        ++i;
        continue;
      }
      Pending p = std::move(pending_[i]);
      pending_.erase(pending_.begin() + ptrdiff_t(i));
      removed = true;
      uint32_t overlap = *next - p.seq;
      if (overlap < p.data.size()) {
        auto tail = std::span<const uint8_t>(p.data).subspan(overlap);
        *next += uint32_t(tail.size());
        out(tail, false);
      }
    }
  }
}

std::vector<std::pair<std::vector<uint8_t>, bool>> Reassembler::feed(
    uint32_t seq, std::span<const uint8_t> data) {
  std::vector<std::pair<std::vector<uint8_t>, bool>> chunks;
  feed(seq, data, [&chunks](std::span<const uint8_t> c, bool gap) {
    chunks.emplace_back(std::vector<uint8_t>(c.begin(), c.end()), gap);
  });
  return chunks;
}

}  // namespace vantrel
