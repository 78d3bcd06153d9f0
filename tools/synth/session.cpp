#include "synth/session.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "capture/pipeline.hpp"
#include "platform/bytes.hpp"
#include "synth/bytes.hpp"

namespace vantrel::synth {

namespace {

// The second opcode bytes of the known message families.
bool family(uint8_t b) {
  switch (b) {
    case 0x33:
    case 0x36:
    case 0x37:
    case 0x38:
    case 0x39:
    case 0x40:
    case 0x56:
    case 0x61:
    case 0x8A:
    case 0x8D:
    case 0x91:
    case 0x92:
    case 0x94:
    case 0x96:
    case 0x97:
    case 0xE3:
      return true;
    default:
      return false;
  }
}

// Whether a complete frame's body is of a family the aligned splitter reads as known.
bool body_plausible(const std::vector<uint8_t>& b, size_t body, size_t size) {
  const uint8_t b0 = b[body], b1 = b[body + 1];
  if (b0 == 0xFF && b1 == 0xFF) return size >= 7;
  if (b0 >= 0xF0 && b0 <= 0xFE && b1 == 0xFF) return size > 7 && b[body + 2] == 0xFF;
  return family(b1);
}

// The splitter's alignment search, written from its rule: candidates are judged in stream
// order, each on the bytes of its window alone, and the search waits at the first one that is
// not yet decided. `need` is how much of the stream a verdict needs: it is known once the
// splitter holds the bytes before `need`.
enum class V { NO, MAYBE, YES };
constexpr size_t WINDOW = SEARCH_WINDOW;

struct Verdict {
  V v = V::MAYBE;
  size_t need = 0;
  size_t total = 0;  // frame starts: the frame's length
  bool env = false;  // candidates: an envelope chain rather than a pair
};

// Can a frame start at p, going by its length and opcode (and the third body byte after F0..FE
// FF)? The bytes are b[.., end).
Verdict frame_start(const std::vector<uint8_t>& b, size_t p, size_t end) {
  uint64_t v = 0;
  size_t w = 0;
  for (size_t i = 0; i < 5 && !w; ++i) {
    if (p + i >= end) return {};
    const uint8_t c = b[p + i];
    v |= static_cast<uint64_t>(c & 0x7F) << (7 * i);
    if (!(c & 0x80)) {
      if ((i == 4 && c > 0x0F) || (i > 0 && c == 0)) return {V::NO, p + i + 1};
      w = i + 1;
    }
  }
  if (!w) return {V::NO, p + 5};
  const size_t total = v + w - 4;
  if (v < 6 || total > STALL_LIMIT) return {V::NO, p + w};
  if (p + w + 2 > end) return {};
  const uint8_t b0 = b[p + w], b1 = b[p + w + 1];
  if (b1 == 0xFF && b0 >= 0xF0 && b0 != 0xFF && v - 4 > 7) {
    if (p + w + 3 > end) return {};
    return {b[p + w + 2] == 0xFF ? V::YES : V::NO, p + w + 3, total};
  }
  const bool ok = b1 == 0xFF ? b0 == 0xFF && v - 4 >= 7 : family(b1);
  return {ok ? V::YES : V::NO, p + w + 2, total};
}

// Two frame starts in a row, 00 filler between them.
Verdict pair_at(const std::vector<uint8_t>& b, size_t k, size_t end) {
  const Verdict first = frame_start(b, k, end);
  if (first.v != V::YES) return first;
  size_t j = k + first.total;
  while (j < end && b[j] == 0) ++j;
  if (j >= end) return {};
  return frame_start(b, j, end);
}

// Three envelope lengths in range, the first body opening with a frame start, and the third
// header inside the window.
Verdict chain_at(const std::vector<uint8_t>& b, size_t k, size_t end) {
  size_t p = k, lens = 0, need = k;
  for (int i = 0; i < 3; ++i) {
    if (p + 4 > end) return {};
    const uint32_t len = load_le32(b.data() + p);
    need = p + 4;
    if (len < ENV_MIN || len > ENV_DETECT_MAX) return {V::NO, need};
    lens += len;
    if (i < 2 && 12 + lens + (i == 0 ? ENV_MIN : 0) > WINDOW) return {V::NO, need};
    if (i == 0) {
      const Verdict f = frame_start(b, k + 4, end);
      if (f.v != V::YES) return {f.v, std::max(need, f.need)};
      need = std::max(need, f.need);
    }
    p += 4 + len;
  }
  return {V::YES, need};
}

// The verdict on candidate k of a plain stream the splitter holds up to `end`.
Verdict candidate(const std::vector<uint8_t>& b, size_t k, size_t end) {
  if (end - k < 6) return {};
  const bool full = end - k >= WINDOW;
  const size_t lim = full ? k + WINDOW : end;
  Verdict pv = pair_at(b, k, lim);
  if (pv.v == V::MAYBE) {
    if (!full) return {};
    pv = {V::NO, k + WINDOW};
  }
  pv.need = std::max(pv.need, k + 6);
  if (pv.v == V::YES) return pv;
  Verdict cv = chain_at(b, k, lim);
  if (cv.v == V::MAYBE) {
    if (!full) return {};
    cv = {V::NO, k + WINDOW};
  }
  return {cv.v, std::max(pv.need, cv.need), 0, cv.v == V::YES};
}

// The reassembly a correct pipeline does, on unwrapped stream offsets.
struct Chunk {
  int64_t b = 0, e = 0;
  long pkt = 0;
  bool gap = false;
};

struct Model {
  // A hole is given up once the first segment stored behind it has waited longer than HOLE_WAIT
  // in whole microseconds, or once more than MAX_HELD bytes wait, as the reassembler has it.
  static constexpr int64_t WAIT_US = static_cast<int64_t>(HOLE_WAIT * 1e6);
  static constexpr int64_t MAX_HELD = static_cast<int64_t>(MAX_PENDING);
  struct Waiting {
    int64_t off, len, t_ns;
  };
  std::optional<int64_t> next;
  std::vector<Waiting> pending;  // insertion order
  int64_t held = 0;
  int64_t missing = 0;  // bytes of the holes given up
  bool close_call = false;

  void feed(int64_t off, int64_t len, int64_t t_ns, long pkt, std::vector<Chunk>& out) {
    if (!next) next = off;
    while (!pending.empty() && waited_too_long(t_ns, pending.front().t_ns)) give_up(pkt, out);
    if (off < *next) {
      const int64_t over = *next - off;
      if (over >= len) return;
      off += over;
      len -= over;
    }
    if (off == *next) {
      out.push_back({off, off + len, pkt, false});
      *next += len;
      drain(pkt, out);
      return;
    }
    auto it = std::find_if(pending.begin(), pending.end(),
                           [&](const Waiting& p) { return p.off == off; });
    if (it != pending.end()) {
      held += len - it->len;
      it->len = len;  // keeps its place and its time
    } else {
      pending.push_back({off, len, t_ns});
      held += len;
    }
    while (held > MAX_HELD) give_up(pkt, out);
  }

  // Whether the pipeline judges the wait too long, the same in every file form. Microsecond
  // stamps are the times cut to the microsecond, so the wait is their whole difference;
  // nanosecond stamps give the wait to within a fraction of a microsecond of the true one, which
  // is rounded. A wait that the forms judge differently, or that rounds either way, cannot be
  // told: `close_call`.
  bool waited_too_long(int64_t now_ns, int64_t since_ns) {
    const bool by_us = now_ns / 1000 - since_ns / 1000 > WAIT_US;
    const int64_t over_ns = now_ns - since_ns - WAIT_US * 1000;
    if (over_ns > 200 && over_ns < 800) close_call = true;
    if (by_us != (over_ns >= 500)) close_call = true;
    return by_us;
  }

  // The stream goes on from the nearest waiting segment.
  void give_up(long pkt, std::vector<Chunk>& out) {
    auto near = std::min_element(pending.begin(), pending.end(),
                                 [](const Waiting& a, const Waiting& b) { return a.off < b.off; });
    missing += near->off - *next;
    out.push_back({near->off, near->off + near->len, pkt, true});
    next = near->off + near->len;
    held -= near->len;
    pending.erase(near);
    drain(pkt, out);
  }

  void drain(long pkt, std::vector<Chunk>& out) {
    for (bool moved = true; moved && !pending.empty();) {
      moved = false;
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->off <= *next) {
          const int64_t end = it->off + it->len;
          if (end > *next) {
            out.push_back({*next, end, pkt, false});
            next = end;
          }
          held -= it->len;
          it = pending.erase(it);
          moved = true;
        } else {
          ++it;
        }
      }
    }
  }
};

struct ServerFlow {
  bool open = false;
  Model model;
  std::vector<Chunk> chunks;
};

struct ClientFlow {
  bool open = false;
  uint64_t bytes = 0;
};

// The packet that delivered stream byte x; chunks [a, b) are contiguous and ascending.
long chunk_at(const std::vector<Chunk>& ch, size_t a, size_t b, int64_t x) {
  auto it = std::upper_bound(ch.begin() + static_cast<long>(a), ch.begin() + static_cast<long>(b),
                             x, [](int64_t v, const Chunk& c) { return v < c.b; });
  if (it == ch.begin() + static_cast<long>(a)) return -1;
  --it;
  return x < it->e ? it->pkt : -1;
}

size_t top_at(const Wire& w, size_t off) {
  auto it = std::lower_bound(w.tops.begin(), w.tops.end(), off,
                             [](const Wire::Top& t, size_t v) { return t.off < v; });
  return it != w.tops.end() && it->off == off ? static_cast<size_t>(it - w.tops.begin())
                                              : w.tops.size();
}

bool envelope_header_at(const Wire& w, size_t off) {
  size_t h = 0;
  for (uint32_t len : w.envelopes) {
    if (h >= off) return h == off;
    h += 4 + len;
  }
  return false;
}

// One stretch of the stream without a gap, [ch[a].b, ch[b-1].e), read by a splitter that starts
// unaligned: where its search stops, then the frames it reads from there.
void finish_run(const Conn& c, const std::vector<Chunk>& ch, size_t a, size_t b, bool& begun,
                std::vector<long>& emitted, Analysis& an) {
  const Wire& w = c.wire;
  const auto s = static_cast<size_t>(ch[a].b), e = static_cast<size_t>(ch[b - 1].e);
  auto uncertain = [&](std::string why) {
    an.certain = false;
    an.why = std::move(why);
  };
  size_t k = s, decided = s;
  Verdict found;
  for (;; ++k) {
    found = candidate(w.bytes, k, e);
    if (found.v == V::MAYBE) {
      an.stats.skipped += k - s;
      return;
    }
    decided = std::max(decided, found.need);
    if (found.v == V::YES) break;
  }
  an.stats.skipped += k - s;
  size_t first = top_at(w, found.env ? k + 4 : k);
  if (first == w.tops.size() || found.env != !w.envelopes.empty() ||
      (found.env && !envelope_header_at(w, k))) {
    uncertain("the alignment search stops at a false " +
              std::string(found.env ? "envelope chain" : "frame start") + " at offset " +
              std::to_string(k));
    return;
  }
  if (begun) ++an.stats.resyncs;
  begun = true;
  if (found.env) {
    size_t h = 0;
    for (uint32_t len : w.envelopes) {
      if (h >= k && h + 4 <= e) ++an.stats.envelopes;
      h += 4 + len;
    }
  }
  // Frames come out once they are complete and the search has decided; a frame of an unknown
  // family read outside envelopes waits for four bytes, and for the frame start after them
  // when they read as an envelope length.
  const long at_decision = chunk_at(ch, a, b, static_cast<int64_t>(decided) - 1);
  int unknown = 0;
  for (size_t t = first; t < w.tops.size(); ++t) {
    const auto& top = w.tops[t];
    if (top.last >= e) break;
    const size_t body = top.off + static_cast<size_t>(top.width);
    size_t ready = top.last;
    if (body_plausible(w.bytes, body, top.last + 1 - body)) {
      unknown = 0;
    } else {
      if (++unknown > MAX_UNKNOWN_RUN) {
        uncertain("more than eight frames of an unknown family in a row");
        return;
      }
      if (!found.env) {
        ready = std::max(ready, top.off + 3);
        if (ready >= e) break;
        const uint32_t len = load_le32(w.bytes.data() + top.off);
        if (len >= ENV_MIN && len <= ENV_MAX) {
          const Verdict f = frame_start(w.bytes, top.off + 4, e);
          if (f.v != V::NO) {
            uncertain("a frame of an unknown family reads as an envelope header");
            return;
          }
          ready = std::max(ready, f.need - 1);
        }
      }
    }
    const long pkt = chunk_at(ch, a, b, static_cast<int64_t>(ready));
    emitted[t] = std::max(pkt, at_decision);
  }
}

void finish_server(const Conn& c, ServerFlow& fl, std::vector<long>& emitted, Analysis& an) {
  if (!fl.open) return;
  fl.open = false;
  an.missing += static_cast<uint64_t>(fl.model.missing);
  auto& ch = fl.chunks;
  bool begun = false;
  size_t a = 0;
  for (size_t i = 0; i <= ch.size(); ++i) {
    if (i == ch.size() || (i > a && ch[i].gap)) {
      if (i > a) finish_run(c, ch, a, i, begun, emitted, an);
      a = i;
    }
    if (i < ch.size() && ch[i].gap) ++an.stats.gaps;
  }
  ch.clear();
}

void finish_client(ClientFlow& fl, Analysis& an) {
  if (!fl.open) return;
  fl.open = false;
  // Request bytes never align: the search passes over all but the last five.
  if (fl.bytes > 5) an.stats.skipped += fl.bytes - 5;
}

}  // namespace

Wire make_wire(std::vector<Piece> pieces) {
  Wire w;
  for (auto& p : pieces) {
    if (p.frame.bytes.empty()) {
      w.bytes.insert(w.bytes.end(), p.filler, 0);
    } else {
      if (p.frame.bytes.size() > STALL_LIMIT) throw std::logic_error("frame too long");
      Wire::Top t;
      t.off = w.bytes.size();
      t.last = t.off + p.frame.bytes.size() - 1;
      t.width = p.frame.width;
      t.t_ns = p.t_ns;
      w.bytes.insert(w.bytes.end(), p.frame.bytes.begin(), p.frame.bytes.end());
      w.tops.push_back(t);
      w.frames.push_back(std::move(p.frame));
    }
    if (!w.ready.empty() && w.ready.back().second == p.t_ns)
      w.ready.back().first = w.bytes.size();
    else if (w.ready.empty() || w.ready.back().second < p.t_ns)
      w.ready.emplace_back(w.bytes.size(), p.t_ns);
    else
      throw std::logic_error("pieces out of time order");
  }
  return w;
}

void wrap_envelopes(Wire& w, Rng& r) {
  const size_t n = w.bytes.size();
  std::vector<uint32_t> lens;
  for (size_t at = 0; at < n;) {
    size_t len;
    if (lens.size() < 3)
      len = static_cast<size_t>(r.range(8, 40));
    else if (r.chance(0.1))
      len = static_cast<size_t>(r.range(2500, 20000));
    else
      len = static_cast<size_t>(r.range(8, 2500));
    len = std::min(len, n - at);
    if (len < 8 && !lens.empty()) {
      lens.back() += static_cast<uint32_t>(len);
    } else {
      lens.push_back(static_cast<uint32_t>(len));
    }
    at += len;
  }
  wrap_envelopes(w, lens);
}

void wrap_envelopes(Wire& w, const std::vector<uint32_t>& lens) {
  const size_t n = w.bytes.size();
  // Ready time of a plain byte: the first write that covers it.
  auto ready_at = [&](size_t p) {
    auto it = std::upper_bound(w.ready.begin(), w.ready.end(), p,
                               [](size_t v, const auto& e) { return v < e.first; });
    return it->second;
  };
  std::vector<uint8_t> out;
  out.reserve(n + 4 * lens.size());
  std::vector<std::pair<size_t, int64_t>> ready;
  std::vector<size_t> starts;  // plain offset where each envelope begins
  size_t at = 0;
  for (uint32_t len : lens) {
    starts.push_back(at);
    Bytes h;
    h.u32(len);
    out.insert(out.end(), h.b.begin(), h.b.end());
    out.insert(out.end(), w.bytes.begin() + static_cast<long>(at),
               w.bytes.begin() + static_cast<long>(at + len));
    at += len;
    const int64_t t = ready_at(at - 1);
    if (!ready.empty() && ready.back().second >= t)
      ready.back().first = out.size();
    else
      ready.emplace_back(out.size(), t);
  }
  auto map = [&](size_t p) {
    const size_t e =
        static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin());
    return p + 4 * e;
  };
  for (auto& t : w.tops) {
    t.off = map(t.off);
    t.last = map(t.last);
  }
  if (at != n) throw std::logic_error("envelopes do not cover the stream");
  w.bytes = std::move(out);
  w.ready = std::move(ready);
  w.envelopes = lens;
}

std::vector<Seg> envelope_segments(const Wire& w, int64_t spacing_ns) {
  std::vector<Seg> out;
  size_t off = 0;
  int64_t clock = 0;
  for (uint32_t len : w.envelopes) {
    const size_t end = off + 4 + len;
    const auto ready = std::lower_bound(w.ready.begin(), w.ready.end(), end,
                                        [](const auto& e, size_t v) { return e.first < v; });
    clock = std::max(out.empty() ? 0 : clock + spacing_ns, ready->second);
    out.push_back({off, 4 + size_t(len), clock});
    off = end;
  }
  return out;
}

std::vector<Seg> cut_segments(const Wire& w, Rng& r, const SegPolicy& p) {
  std::vector<Seg> out;
  size_t sent = 0;
  int64_t clock = 0;
  for (size_t i = 0; i < w.ready.size(); ++i) {
    const auto [end, t] = w.ready[i];
    clock = std::max(clock, t);
    const bool may_hold = i > 0 && i + 1 < w.ready.size();
    while (sent < end) {
      size_t len = std::min(p.mss, end - sent);
      bool held = false;
      if (may_hold && sent + len == end && len > 1 && r.chance(p.hold)) {
        len -= static_cast<size_t>(r.range(1, static_cast<int64_t>(len) - 1));
        held = true;
      }
      out.push_back({sent, len, clock});
      clock += p.spacing_ns;
      sent += len;
      if (held) break;
    }
  }
  return out;
}

void fault_retransmit(std::vector<Seg>& s, size_t i, size_t after) {
  Seg copy = s[i];
  copy.t_ns = s[after].t_ns;
  s.insert(s.begin() + static_cast<long>(after) + 1, copy);
}

void fault_overlap(std::vector<Seg>& s, size_t i, size_t back) {
  back = std::min(back, s[i - 1].len);
  s[i].off -= back;
  s[i].len += back;
}

void fault_reorder(std::vector<Seg>& s, size_t i) {
  std::swap(s[i].off, s[i + 1].off);
  std::swap(s[i].len, s[i + 1].len);
}

void fault_hole(std::vector<Seg>& s, size_t i) { s.erase(s.begin() + static_cast<long>(i)); }

std::vector<uint8_t> client_request(Rng& r, size_t n) {
  // varint length, opcode 01 10 (no known family), then bytes 1..5: no offset inside can pass
  // for a frame start or an envelope header.
  n = std::clamp<size_t>(n, 2, 100);
  Bytes b;
  b.varint(n + 6).u8(0x01).u8(0x10);
  for (size_t i = 0; i < n; ++i) b.u8(static_cast<uint8_t>(r.range(1, 5)));
  return std::move(b.b);
}

std::vector<Packet> packets_of(const Conn& c, int index) {
  std::vector<Packet> out;
  uint16_t sid = static_cast<uint16_t>(c.server_isn >> 7),
           cid = static_cast<uint16_t>(c.client_isn >> 9);
  size_t client_sent = 0;
  size_t req = 0;
  const auto& reqs = c.requests;
  auto client_bytes_at = [&](int64_t t) {
    while (req < reqs.size() && reqs[req].first <= t) client_sent += reqs[req++].second.size();
    return client_sent;
  };
  auto tsval = [](int64_t t) { return static_cast<uint32_t>(t / 1000000); };
  auto s2c = [&](int64_t t, size_t off, std::span<const uint8_t> payload, uint8_t flags, bool syn,
                 size_t n_server) {
    TcpHeader h;
    h.src = c.server;
    h.dst = c.client;
    h.seq = syn ? c.server_isn : static_cast<uint32_t>(c.server_isn + 1 + off);
    h.ack = static_cast<uint32_t>(c.client_isn + 1 + client_bytes_at(t));
    h.flags = flags;
    h.ip_id = sid++;
    h.ttl = 52;
    h.window = 1024;
    h.mss_option = syn;
    h.ts_option = c.ts_option;
    h.ts_val = tsval(t);
    h.ip_option = c.ip_option_every && n_server % 50 == 49;
    Packet p;
    p.t_ns = t;
    p.data = tcp_packet(h, payload);
    p.conn = index;
    p.s2c = true;
    p.tcp = true;
    p.sport = c.server.port;
    p.off = off;
    p.len = payload.size();
    p.syn = syn;
    p.end = flags & (TCP_FIN | TCP_RST);
    out.push_back(std::move(p));
  };
  auto c2s = [&](int64_t t, size_t off, std::span<const uint8_t> payload, uint8_t flags, bool syn,
                 uint32_t ack) {
    TcpHeader h;
    h.src = c.client;
    h.dst = c.server;
    h.seq = syn ? c.client_isn : static_cast<uint32_t>(c.client_isn + 1 + off);
    h.ack = syn ? 0 : ack;
    h.flags = flags;
    h.ip_id = cid++;
    h.ttl = 128;
    h.window = 2048;
    h.mss_option = syn;
    h.ts_option = c.ts_option;
    h.ts_val = tsval(t);
    Packet p;
    p.t_ns = t;
    p.data = tcp_packet(h, payload);
    p.conn = index;
    p.s2c = false;
    p.tcp = true;
    p.sport = c.client.port;
    p.off = off;
    p.len = payload.size();
    p.syn = syn;
    p.end = flags & (TCP_FIN | TCP_RST);
    out.push_back(std::move(p));
  };
  const uint32_t s1 = c.server_isn + 1;
  if (c.handshake) {
    c2s(c.start_ns, 0, {}, TCP_SYN, true, 0);
    s2c(c.start_ns + 25000000, 0, {}, TCP_SYN | TCP_ACK, true, 0);
    c2s(c.start_ns + 25100000, 0, {}, TCP_ACK, false, s1);
  }
  // Client requests and ACKs are laid out first so that the server's ACK numbers can follow.
  size_t n = 0;
  size_t acked = 0;
  std::vector<Packet> client;
  size_t sent_req = 0;
  size_t ri = 0;
  for (const Seg& s : c.segs) {
    while (ri < reqs.size() && reqs[ri].first < s.t_ns) {
      c2s(reqs[ri].first, sent_req, reqs[ri].second, TCP_ACK | TCP_PSH, false,
          static_cast<uint32_t>(s1 + acked));
      sent_req += reqs[ri].second.size();
      ++ri;
    }
    const auto payload = std::span<const uint8_t>(c.wire.bytes).subspan(s.off, s.len);
    s2c(s.t_ns, s.off, payload, TCP_ACK | TCP_PSH, false, n);
    acked = std::max(acked, s.off + s.len);
    if (c.ack_every > 0 && ++n % static_cast<size_t>(c.ack_every) == 0)
      c2s(s.t_ns + 30000, sent_req, {}, TCP_ACK, false, static_cast<uint32_t>(s1 + acked));
  }
  for (; ri < reqs.size(); ++ri) {
    c2s(reqs[ri].first, sent_req, reqs[ri].second, TCP_ACK | TCP_PSH, false,
        static_cast<uint32_t>(s1 + acked));
    sent_req += reqs[ri].second.size();
  }
  const size_t total = c.wire.bytes.size();
  if (c.end == Conn::End::FIN) {
    s2c(c.end_ns, total, {}, TCP_FIN | TCP_ACK, false, n);
    c2s(c.end_ns + 20000000, sent_req, {}, TCP_FIN | TCP_ACK, false,
        static_cast<uint32_t>(s1 + total + 1));
    // The last ACK comes after the server's flow is gone: a fresh, empty flow.
    s2c(c.end_ns + 40000000, total + 1, {}, TCP_ACK, false, n);
  } else if (c.end == Conn::End::RST) {
    s2c(c.end_ns, total, {}, TCP_RST | TCP_ACK, false, n);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Packet& x, const Packet& y) { return x.t_ns < y.t_ns; });
  return out;
}

void merge(std::vector<Packet>& all, std::vector<Packet> more) {
  const size_t mid = all.size();
  all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  std::inplace_merge(all.begin(), all.begin() + static_cast<long>(mid), all.end(),
                     [](const Packet& x, const Packet& y) { return x.t_ns < y.t_ns; });
}

Analysis analyze(const std::vector<Packet>& file, const std::vector<Conn>& conns) {
  Analysis an;
  an.emitted.resize(conns.size());
  for (size_t i = 0; i < conns.size(); ++i) an.emitted[i].assign(conns[i].wire.tops.size(), -1);
  std::vector<ServerFlow> server(conns.size());
  std::vector<ClientFlow> client(conns.size());
  for (size_t i = 0; i < file.size(); ++i) {
    const Packet& p = file[i];
    // Web traffic in either direction is dropped before it is counted.
    const size_t ihl = (p.data[0] & 0x0Fu) * 4u;
    const int dport = p.tcp ? load_be16(p.data.data() + ihl + 2) : 0;
    if (!p.tcp || p.sport == 80 || p.sport == 443 || dport == 80 || dport == 443) continue;
    ++an.packets;
    if (p.conn < 0) continue;
    const auto ci = static_cast<size_t>(p.conn);
    if (p.s2c) {
      auto& fl = server[ci];
      if (!fl.open || p.syn) {
        if (fl.open) an.reset += static_cast<uint64_t>(fl.model.held);
        finish_server(conns[ci], fl, an.emitted[ci], an);
        fl = ServerFlow{};
        fl.open = true;
        if (p.syn) fl.model.next = 0;
      }
      if (p.len) {
        fl.model.feed(static_cast<int64_t>(p.off), static_cast<int64_t>(p.len), p.t_ns,
                      static_cast<long>(i), fl.chunks);
        if (fl.model.close_call && an.certain) {
          an.certain = false;
          an.why = "a hole has waited within a millisecond of the limit when a packet came";
        }
      }
      if (p.end) {
        an.ended += static_cast<uint64_t>(fl.model.held);
        finish_server(conns[ci], fl, an.emitted[ci], an);
      }
    } else {
      auto& fl = client[ci];
      if (!fl.open || p.syn) {
        finish_client(fl, an);
        fl = ClientFlow{};
        fl.open = true;
      }
      fl.bytes += p.len;
      if (p.end) finish_client(fl, an);
    }
  }
  for (size_t ci = 0; ci < conns.size(); ++ci) {
    finish_server(conns[ci], server[ci], an.emitted[ci], an);
    finish_client(client[ci], an);
  }
  for (size_t ci = 0; ci < conns.size(); ++ci) {
    for (size_t t = 0; t < conns[ci].wire.tops.size(); ++t) {
      if (an.emitted[ci][t] < 0) continue;
      ++an.stats.frames;
      an.stats.bundles += static_cast<uint64_t>(conns[ci].wire.frames[t].bundles);
      an.stats.bad_bundles += static_cast<uint64_t>(conns[ci].wire.frames[t].bad_bundles);
    }
  }
  return an;
}

}  // namespace vantrel::synth
