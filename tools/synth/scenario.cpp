/*
 * Turns a scenario name and a seed into a Capture: timed messages from a Script are packed into
 * frames, laid out as one byte stream, cut into segments, damaged where the scenario asks for it,
 * and merged into a single packet list. analyze() then works out from those packets which frames a
 * reader can recover. All randomness comes from one seeded generator, so the order of draws is
 * part of the result and moving one changes what follows for the same seed. write_all turns the
 * capture into file records, and truth_json reports the expected counters, events and totals.
 */
#include "synth/scenario.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/bytes.hpp"
#include "protocol/event_json.hpp"
#include "shell/json.hpp"
#include "shell/kinds.hpp"
#include "synth/bytes.hpp"
#include "synth/script.hpp"

namespace vantrel::synth {

namespace {

// 2026-01-10 20:00:00 UTC; the odd nanoseconds tell nanosecond files from microsecond ones.
constexpr int64_t T0 = 1768075200LL * SEC + 417;

const Ip4 CLIENT_IP{192, 168, 1, 20};
// The server addresses on the public side come from ranges reserved for documentation, so a
// capture points at no real host.
const Ip4 GAME_SERVER{203, 0, 113, 7};
const Ip4 GAME_SERVER_2{203, 0, 113, 9};
const Ip4 WEB_SERVER{198, 51, 100, 20};
const Ip4 DNS_SERVER{192, 168, 1, 1};

// build_scenario compares names in its own chain, so a new scenario needs an entry both here and
// there.
const std::vector<ScenarioInfo> LIST = {
    {"clean", "one fight in plain frames, no transport faults"},
    {"bundles", "bundles plain, marked and nested (four levels), filler, other messages"},
    {"envelope", "a connection whose frame stream is cut into length envelopes"},
    {"midstream", "the capture starts in the middle of the stream, inside a frame"},
    {"faults",
     "handshake, sequence wrap, retransmissions, overlaps, reordering, a hole never filled, FIN, "
     "a second connection ended by RST, web traffic on 443, client requests, UDP and IPv6"},
    {"decoys",
     "frames that pass the splitter but fail the decoders, bad bundles, nesting too deep"},
    {"raid", "the demo: ten players of all classes, trash and a boss kill, a lost segment"},
    {"joins",
     "three connections joined at awkward points: at an envelope header, frames across envelope "
     "borders and one envelope per segment; at a long frame whose payload holds frames; at a "
     "frame followed by one opening F3 FF 00, with a segment ending after F3 FF"},
    {"fieldboss",
     "the world map's field bosses twice, a field boss killed, another spawning, own buffs with "
     "stacks and cooldowns at the end"},
    {"rematch",
     "the same dungeon boss killed twice, the second time faster with the own character "
     "hitting harder"},
    {"runs",
     "two runs of the same dungeon with two boss kills each, left for a field map after each: "
     "the second run's first boss falls sooner, its second later, so the run is slower"},
    {"big", "a raid cycle repeated to --size MB, for benchmarks"},
};

// Carries pieces through the fixed order of wire, segments and times. It needs at least one piece,
// because the start and end are taken from the first ready time and the last segment.
Conn game_conn(Rng& r, std::vector<Piece> pieces, Endpoint server, uint16_t client_port,
               const SegPolicy& sp = {}) {
  Conn c;
  c.server = server;
  c.client = {CLIENT_IP, client_port};
  // Drawn before the segments are cut; swapping the draws would change every later random choice
  // of the scenario.
  c.server_isn = static_cast<uint32_t>(r.next());
  c.client_isn = static_cast<uint32_t>(r.next());
  c.wire = make_wire(std::move(pieces));
  c.segs = cut_segments(c.wire, r, sp);
  // Begins 200 ms before the first server bytes, which leaves room for a handshake in front of
  // them.
  c.start_ns = c.wire.ready.front().second - 200 * MS;
  c.end_ns = c.segs.back().t_ns + 400 * MS;
  return c;
}

// Needs the segments to be cut already, since the last one bounds the requests. With every = 1500
// ms the steps vary between 1000 and 2000 ms, and each send is shifted by up to 4 ms more without
// moving the following steps.
void add_requests(Conn& c, Rng& r, int64_t every) {
  const int64_t from = c.wire.ready.front().second + 100 * MS;
  const int64_t to = c.segs.back().t_ns;
  for (int64_t t = from; t < to; t += every + r.range(-every / 3, every / 3))
    c.requests.emplace_back(t + r.range(0, 40) * MS / 10,
                            client_request(r, static_cast<size_t>(r.range(2, 40))));
}

// A web connection from port 443 over [from, to) carrying game-like frames: a pipeline that
// failed to ignore it would show them.
Conn web_conn(Rng& r, int64_t from, int64_t to, const std::vector<PlayerSpec>& ps) {
  Script s(r, from);
  Npc npc{r.range(300000, 900000), 2200009, 200000, false};
  // The fight starts 2 s in and is kept 4 s shorter than the window, at most 15 s: a window of
  // 39.9 s would allow 35.9 s and so gets 15 s.
  s.fight(from + 2 * SEC, npc, ps, {std::min<int64_t>(to - from - 4 * SEC, 15 * SEC)});
  Conn c = game_conn(r, pack(s.take(), r, {}), {WEB_SERVER, 443}, 50100);
  // Marks the frames as not expected from the pipeline, so truth_json does not list them as lost.
  c.game = false;
  c.handshake = true;
  c.ack_every = 1;
  c.end = Conn::End::FIN;
  c.end_ns = std::max(c.end_ns, to);
  return c;
}

std::vector<Packet> dns_noise(Rng& r, int64_t from, int64_t to, int n) {
  std::vector<Packet> out;
  for (int i = 0; i < n; ++i) {
    // n packets split the span into n + 1 equal gaps, so none falls on either end: 4 packets over
    // 50 s land at 10, 20, 30 and 40 s.
    const int64_t t = from + (to - from) / (n + 1) * (i + 1);
    Bytes q;
    // A standard DNS query: random id, recursion desired, one question. The name follows as
    // length-prefixed labels ended by a zero, then type A and class IN.
    q.be16(static_cast<uint64_t>(r.range(1, 65535))).be16(0x0100).be16(1).be16(0).be16(0).be16(0);
    q.u8(4).raw(std::string_view("game")).u8(7).raw(std::string_view("example")).u8(0);
    q.be16(1).be16(1);
    Packet p;
    p.t_ns = t;
    p.data = udp_packet({CLIENT_IP, static_cast<uint16_t>(r.range(40000, 60000))}, {DNS_SERVER, 53},
                        static_cast<uint16_t>(r.next()), q.b);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Packet> ipv6_noise(Rng& r, int64_t from, int64_t to, int n) {
  std::vector<Packet> out;
  for (int i = 0; i < n; ++i) {
    Packet p;
    p.t_ns = from + (to - from) / (n + 1) * (i + 1) + 3 * MS;
    std::vector<uint8_t> payload(40);
    for (auto& b : payload) b = static_cast<uint8_t>(r.next());
    p.data = ipv6_tcp_packet(7777, 50300, static_cast<uint32_t>(r.next()), payload);
    // The type the link layer has to announce; carried() also uses it to leave these packets out
    // of raw IPv4 files.
    p.ethertype = 0x86DD;
    out.push_back(std::move(p));
  }
  return out;
}

// Rebuilds the packet list from the connections each time, so callers may change segments and call
// it again. The index of a connection in cap.conns becomes the conn number of its packets. cut
// drops everything earlier, noise and client packets included, and the analysis has to come after
// it to see what the file will hold.
void assemble(Capture& cap, const std::vector<Packet>& noise, std::optional<int64_t> cut = {}) {
  cap.packets.clear();
  for (size_t i = 0; i < cap.conns.size(); ++i)
    merge(cap.packets, packets_of(cap.conns[i], static_cast<int>(i)));
  merge(cap.packets, noise);
  if (cut) std::erase_if(cap.packets, [&](const Packet& p) { return p.t_ns < *cut; });
  cap.analysis = analyze(cap.packets, cap.conns);
}

// A capture whose expected result is ambiguous would make the truth file worthless, so it ends
// here as an error.
void require_certain(const Capture& cap) {
  if (!cap.analysis.certain)
    throw std::logic_error("scenario " + cap.scenario + ": " + cap.analysis.why);
}

// The SYN uses up one sequence number, hence the + 1. The sum wraps at 32 bits: with an initial
// number of 0xFFFFFFFF, offset 0 has sequence number 0.
uint32_t seq_of(const Conn& c, size_t off) { return c.server_isn + 1 + static_cast<uint32_t>(off); }

FaultNote note(const Capture& cap, const std::string& kind, int conn, const Seg& s,
               std::string text = {}) {
  const Conn& c = cap.conns[static_cast<size_t>(conn)];
  return {kind, conn, seq_of(c, s.off), s.len, s.t_ns, std::move(text)};
}

bool at_top_start(const Wire& w, size_t off) {
  // The binary search relies on tops being sorted by stream offset.
  auto it = std::lower_bound(w.tops.begin(), w.tops.end(), off,
                             [](const Wire::Top& t, size_t v) { return t.off < v; });
  return it != w.tops.end() && it->off == off;
}

// Drops a server segment of `conn` somewhere from `from` on, so that the rest of the stream
// still realigns predictably; at least `after` segments follow the hole, and the connection goes
// on long enough for the hole to be given up.
void make_hole(Capture& cap, int conn, size_t from, size_t after,
               const std::vector<Packet>& noise) {
  auto& c = cap.conns[static_cast<size_t>(conn)];
  // Each attempt damages a fresh copy of these segments, so failed tries do not add up.
  const auto saved = c.segs;
  if (saved.size() < after + 40) throw std::logic_error("too few segments for a hole");
  // Together with the size check this leaves at least 30 candidates: with 400 segments and after =
  // 300, from is at most 70 and i runs up to 99.
  from = std::min(from, saved.size() - after - 30);
  for (size_t i = from; i + after < saved.size(); ++i) {
    if (at_top_start(c.wire, saved[i + 1].off)) continue;  // realign inside a frame
    c.segs = saved;
    fault_hole(c.segs, i);
    assemble(cap, noise);
    // The place is kept only if the analysis is sure of the outcome and really counts missing
    // bytes; otherwise the next segment is tried.
    if (cap.analysis.certain && cap.analysis.missing > 0) {
      // The note reads the saved copy, as the dropped segment is no longer in c.segs.
      cap.faults.push_back(note(cap, "hole", conn, saved[i], "never filled"));
      return;
    }
  }
  throw std::logic_error("no place for a hole: " + cap.analysis.why);
}

std::vector<int> shuffled_classes(Rng& r, size_t n) {
  std::vector<int> all = {11, 12, 13, 14, 15, 16, 17, 18};
  // A Fisher-Yates shuffle, so up to eight players get different classes. Larger groups first
  // receive all eight and then random repeats.
  for (size_t i = all.size() - 1; i > 0; --i)
    std::swap(all[i], all[static_cast<size_t>(r.range(0, static_cast<int64_t>(i)))]);
  while (all.size() < n) all.push_back(static_cast<int>(r.range(11, 18)));
  all.resize(n);
  return all;
}

Npc npc_of(Rng& r, bool boss, int64_t hp) {
  // The braces fix the draws from left to right: entity first, then the code, which lies in
  // 2900001 to 2900005 for bosses and 2200001 to 2200010 for others.
  return {r.range(300000, 900000), boss ? 2900001 + r.range(0, 4) : 2200001 + r.range(0, 9), hp,
          boss};
}

// One fight on a field or dungeon map: the base of the small scenarios.
std::vector<Timed> small_fight(Rng& r, const std::vector<PlayerSpec>& ps, int64_t map_id,
                               bool chatter, int64_t* npc_entity = nullptr) {
  Script s(r, T0);
  const int64_t t = T0 + 300 * MS;
  s.enter(t, map_id, ps);
  const Npc npc = npc_of(r, false, 420000);
  // Hands the entity to callers that need to aim further messages at the same target, as decoys()
  // does.
  if (npc_entity) *npc_entity = npc.entity;
  const int64_t end = s.fight(t + 2 * SEC, npc, ps, {40 * SEC});
  if (chatter) s.chatter(t + SEC, end, 3, 10, 150);
  // The clock covers 2 s beyond the fight, so the stream does not stop with the last hit.
  s.clock(t, end + 2 * SEC);
  return s.take();
}

Capture clean(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 4));
  Conn c = game_conn(r, pack(small_fight(r, cap.players, 100100, false), r, {}),
                     {GAME_SERVER, 7777}, 50001);
  c.ack_every = 0;
  cap.conns.push_back(std::move(c));
  assemble(cap, {});
  return cap;
}

Capture bundles(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 4));
  auto items = small_fight(r, cap.players, 100100, true);
  auto pieces = pack(std::move(items), r, {0.7, 0.3, 0.3, 0.1});
  // A frame four bundles deep still comes out.
  const int64_t t = pieces[pieces.size() / 2].t_ns;
  BundleSpec deep;
  deep.nodes.push_back({map_load(600100)});
  // Three wraps around the innermost bundle make four levels, and the middle wrap is a marked one.
  // Each level also carries a tick with its own value, so a reader that loses one level can be
  // told from one that loses another.
  for (int level = 0; level < 3; ++level) {
    BundleSpec up;
    up.marker = level == 1 ? 0xF7 : 0;
    up.nodes.push_back({tick(12345 + static_cast<uint64_t>(level))});
    up.nodes.push_back({std::move(deep)});
    deep = std::move(up);
  }
  pieces.insert(pieces.begin() + static_cast<long>(pieces.size() / 2),
                Piece{t, bundle_frame(deep), 0});
  Conn c = game_conn(r, std::move(pieces), {GAME_SERVER, 7777}, 50001);
  c.ack_every = 0;
  cap.conns.push_back(std::move(c));
  assemble(cap, {});
  return cap;
}

Capture envelope(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 4));
  auto pieces = pack(small_fight(r, cap.players, 600100, true), r, {0.4, 0.3, 0.2, 0.05});
  // Built by hand because the envelopes must go in between make_wire and cut_segments: segments
  // cut earlier would hold offsets into the unwrapped stream.
  Conn c;
  c.server = {GAME_SERVER, 7777};
  c.client = {CLIENT_IP, 50001};
  c.server_isn = static_cast<uint32_t>(r.next());
  c.client_isn = static_cast<uint32_t>(r.next());
  c.wire = make_wire(std::move(pieces));
  wrap_envelopes(c.wire, r);
  c.segs = cut_segments(c.wire, r, {});
  c.ack_every = 0;
  cap.conns.push_back(std::move(c));
  assemble(cap, {});
  return cap;
}

Capture midstream(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 4));
  Conn c = game_conn(r, pack(small_fight(r, cap.players, 600100, true), r, {0.3, 0.2, 0.1, 0}),
                     {GAME_SERVER, 7777}, 50001);
  c.ack_every = 0;
  cap.conns.push_back(std::move(c));
  const auto& segs = cap.conns[0].segs;
  for (size_t i = segs.size() / 4; i < segs.size() / 2; ++i) {
    // The cut goes by time, so a segment sharing its time with the one before would let that one
    // in as well. Segments starting on a frame are passed over, since the capture should open
    // inside one.
    if (segs[i].t_ns == segs[i - 1].t_ns || at_top_start(cap.conns[0].wire, segs[i].off)) continue;
    assemble(cap, {}, segs[i].t_ns);
    if (cap.analysis.certain) {
      cap.faults.push_back(note(cap, "midstream", 0, segs[i], "first segment of the capture"));
      return cap;
    }
  }
  throw std::logic_error("no place to start mid-stream");
}

Capture faults(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 4));
  const auto& ps = cap.players;

  Script s(r, T0);
  int64_t t = T0 + 300 * MS;
  s.enter(t, 100100, ps);
  int64_t end = s.fight(t + 2 * SEC, npc_of(r, false, 900000), ps, {50 * SEC});
  s.chatter(t + SEC, end, 4, 10, 200);
  s.clock(t, end + 2 * SEC);
  Conn a = game_conn(r, pack(s.take(), r, {0.3, 0.3, 0.1, 0.05}), {GAME_SERVER, 7777}, 50001,
                     {1448, 0.2, 12000});
  a.handshake = true;
  a.ts_option = true;
  a.ip_option_every = true;
  a.end = Conn::End::FIN;
  a.ack_every = 2;
  // Sequence numbers wrap past 2^32 some tens of kilobytes in.
  a.server_isn = 0xFFFFFFFFu - static_cast<uint32_t>(r.range(20000, 60000));
  add_requests(a, r, 1500 * MS);
  cap.conns.push_back(std::move(a));
  cap.faults.push_back({"wrap", 0, cap.conns[0].server_isn, 0, cap.conns[0].start_ns,
                        "server sequence numbers pass 2^32"});

  // This reference is good only until the next push_back on cap.conns, which may move the
  // connections; later code uses just n. The fault positions are fractions of n that keep the
  // kinds apart: retransmissions up to about 0.15 n, overlaps from 0.2 n, reordering from 0.25 n
  // and the hole from 0.4 n.
  auto& segs = cap.conns[0].segs;
  const size_t n = segs.size();
  for (size_t k = 0; k < 3; ++k) {
    const size_t i = n / 12 + k * n / 30;
    // Noted before the fault is applied, while index i still names the original segment; the
    // overlap and reorder notes are taken afterwards to show the changed list.
    cap.faults.push_back(note(cap, "retransmission", 0, segs[i], "resent three segments later"));
    fault_retransmit(segs, i, i + 3);
  }
  for (size_t k = 0; k < 2; ++k) {
    const size_t i = n / 5 + k * n / 40;
    // Limited to the length of the previous segment, so the resent bytes reach back into that one
    // only.
    const size_t back = std::min<size_t>(segs[i - 1].len, static_cast<size_t>(r.range(1, 60)));
    fault_overlap(segs, i, back);
    cap.faults.push_back(note(cap, "overlap", 0, segs[i], fmt::format("{} bytes resent", back)));
  }
  for (size_t k = 0; k < 3; ++k) {
    const size_t i = n / 4 + k * n / 40;
    fault_reorder(segs, i);
    cap.faults.push_back(note(cap, "reorder", 0, segs[i + 1], "arrives after the next segment"));
  }

  // A second connection after a reconnect, ended by the server's RST.
  Script s2(r, end + 3 * SEC);
  int64_t t2 = end + 4 * SEC;
  s2.enter(t2, 600100, ps);
  const int64_t end2 = s2.fight(t2 + 2 * SEC, npc_of(r, false, 300000), ps, {25 * SEC});
  s2.clock(t2, end2 + SEC);
  Conn b = game_conn(r, pack(s2.take(), r, {0.3, 0.2, 0, 0}), {GAME_SERVER_2, 7777}, 50002);
  b.handshake = true;
  b.end = Conn::End::RST;
  b.ack_every = 3;
  add_requests(b, r, 2 * SEC);
  cap.conns.push_back(std::move(b));
  cap.faults.push_back(
      {"syn", 1, cap.conns[1].server_isn, 0, cap.conns[1].start_ns + 25 * MS, "second connection"});
  cap.faults.push_back({"fin", 0, 0, 0, cap.conns[0].end_ns, "first connection closed"});
  cap.faults.push_back({"rst", 1, 0, 0, cap.conns[1].end_ns, "second connection reset"});

  // A generator of its own takes a single draw from r, so a change to the web traffic does not
  // shift the noise and hole that follow.
  Rng wr = r.fork();
  cap.conns.push_back(web_conn(wr, T0 + 100 * MS, end2, ps));
  cap.faults.push_back({"web", 2, 0, 0, cap.conns[2].start_ns, "port 443, to be ignored"});

  std::vector<Packet> noise = dns_noise(r, T0, end2, 6);
  merge(noise, ipv6_noise(r, T0, end2, 4));
  // Comes last because make_hole calls assemble(): connections, other faults and noise must be
  // complete before packets are built and judged.
  make_hole(cap, 0, n * 2 / 5, 300, noise);
  return cap;
}

Capture decoys(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 4));
  int64_t npc = 0;
  auto items = small_fight(r, cap.players, 100100, true, &npc);
  // A second script over the same time span, merged below; it only adds messages that are meant to
  // be rejected or skipped.
  Script extra(r, T0);
  extra.decoys(T0 + 5 * SEC, 300 * MS, cap.players, npc);
  // Unknown families inside the fight, with known frames around them.
  extra.unknown_run(T0 + 6500 * MS, 8);
  extra.unknown_run(T0 + 9300 * MS, 3);
  auto more = extra.take();
  for (auto& m : more) items.push_back(std::move(m));
  // Stable, so messages with equal times keep the order their script gave them.
  std::stable_sort(items.begin(), items.end(),
                   [](const Timed& a, const Timed& b) { return a.t < b.t; });
  auto pieces = pack(std::move(items), r, {0.2, 0.2, 0, 0});
  // Gives the new frame the time of the piece it is put in front of, so times never run backwards.
  // Each call lengthens the list, and the next position is computed from the new size.
  auto put = [&](size_t at, TopFrame f) {
    const int64_t when = pieces[at].t_ns;
    pieces.insert(pieces.begin() + static_cast<long>(at), Piece{when, std::move(f), 0});
  };
  // Damaged bundles and bundles nested too deep.
  BundleSpec two;
  two.nodes.push_back({tick(1)});
  two.nodes.push_back({Filler{}});
  two.nodes.push_back({tick(2)});
  put(pieces.size() * 3 / 10, bundle_size_off_by_one(two));
  put(pieces.size() * 4 / 10, marked_bundle_corrupt(0xF3, 12));
  BundleSpec deep;
  deep.nodes.push_back({map_load(600110)});
  BundleSpec deep_marked;
  deep_marked.marker = 0xF5;
  deep_marked.nodes.push_back({map_load(600100)});
  // Four wraps put both map_load messages five bundles deep, one more than the deepest frame in
  // bundles(). The marked bundle joins at the first wrap, beside the plain one, so the two share
  // the same depth.
  for (int level = 0; level < 4; ++level) {
    BundleSpec up;
    up.nodes.push_back({tick(777)});
    up.nodes.push_back({std::move(deep)});
    if (level == 0) up.nodes.push_back({std::move(deep_marked)});
    deep = std::move(up);
  }
  put(pieces.size() * 6 / 10, bundle_frame(deep));
  Conn c = game_conn(r, std::move(pieces), {GAME_SERVER, 7777}, 50001);
  c.ack_every = 0;
  cap.conns.push_back(std::move(c));
  assemble(cap, {});
  return cap;
}

Capture raid(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 10));
  const auto& ps = cap.players;
  Script s(r, T0);
  const int64_t t = T0 + 500 * MS;
  s.enter(t, 600110, ps);
  // The two fights are kept 25 s apart, and the second start is derived from the returned end
  // because a fight's length is not known beforehand.
  const int64_t trash_end = s.fight(t + 3 * SEC, npc_of(r, false, 700000), ps, {40 * SEC});
  const int64_t end =
      s.fight(trash_end + 25 * SEC, npc_of(r, true, 12000000), ps, {300 * SEC, 75 * SEC, 0.05});
  s.chatter(t + SEC, end, 8, 10, 220);
  s.clock(t, end + 5 * SEC);
  Conn c = game_conn(r, pack(s.take(), r, {0.5, 0.25, 0.15, 0.05}), {GAME_SERVER, 7777}, 50001,
                     {1448, 0.15, 12000});
  c.handshake = true;
  c.ts_option = true;
  // No client requests: a recording made by the program holds what the game receives, and the
  // demo should replay like one (request pauses would read as stalls).
  c.ack_every = 3;
  cap.conns.push_back(std::move(c));
  Rng wr = r.fork();
  cap.conns.push_back(web_conn(wr, T0 + 100 * MS, T0 + 40 * SEC, ps));
  const std::vector<Packet> noise = dns_noise(r, T0, end, 4);
  // Placed from three fifths of the stream on; make_hole also performs the assembly, so no
  // separate assemble() call is needed.
  make_hole(cap, 0, cap.conns[0].segs.size() * 3 / 5, 300, noise);
  return cap;
}

// The capture begins at stream offset `from[i]` of connection i: its server packets before it
// are left out.
void assemble_from(Capture& cap, const std::vector<size_t>& from) {
  cap.packets.clear();
  for (size_t i = 0; i < cap.conns.size(); ++i) {
    auto ps = packets_of(cap.conns[i], static_cast<int>(i));
    // Only server packets are dropped, so the client side still shows in full. from needs an entry
    // for each connection; 0 keeps everything.
    std::erase_if(ps, [&](const Packet& p) { return p.s2c && p.off < from[i]; });
    merge(cap.packets, std::move(ps));
  }
  cap.analysis = analyze(cap.packets, cap.conns);
}

// Wants an exact start, so callers first make sure that a segment border exists at off.
size_t seg_at(const std::vector<Seg>& segs, size_t off) {
  for (size_t i = 0; i < segs.size(); ++i)
    if (segs[i].off == off) return i;
  throw std::logic_error("no segment starts there");
}

// Splits the segment holding stream offset x so that a segment starts at x.
void split_at(std::vector<Seg>& segs, size_t x) {
  for (size_t i = 0; i < segs.size(); ++i) {
    Seg& s = segs[i];
    // Nothing happens when x already starts a segment. Otherwise a segment at 100 with 50 bytes
    // split at 120 becomes 20 bytes at 100 and 30 bytes at 120, both with the same time.
    if (s.off < x && x < s.off + s.len) {
      const Seg rest{x, s.off + s.len - x, s.t_ns};
      s.len = x - s.off;
      // The insertion may move the segments and leave s dangling, hence the return straight after
      // it.
      segs.insert(segs.begin() + static_cast<long>(i) + 1, rest);
      return;
    }
  }
}

Capture joins(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 4));
  // One start offset per connection; the second keeps 0 because it is recorded from its beginning.
  std::vector<size_t> from(3, 0);

  // Joined at an envelope header a third into an enveloped stream; envelopes of about a
  // segment each, cut at points unrelated to the frames, one envelope per segment.
  {
    Conn c;
    c.server = {GAME_SERVER, 7777};
    c.client = {CLIENT_IP, 50001};
    c.server_isn = static_cast<uint32_t>(r.next());
    c.client_isn = static_cast<uint32_t>(r.next());
    c.wire = make_wire(pack(small_fight(r, cap.players, 600100, true), r, {0.3, 0.2, 0.1, 0.05}));
    const size_t n = c.wire.bytes.size();
    const size_t join = c.wire.tops[c.wire.tops.size() / 3].off;
    std::vector<uint32_t> lens;
    for (size_t at = 0; at < n;) {
      // Stopping at join forces an envelope border there, so the later start falls exactly on an
      // envelope header.
      const size_t stop = at < join ? join : n;
      size_t len = std::min(static_cast<size_t>(r.range(200, 1400)), stop - at);
      // A rest shorter than the smallest envelope is added to this one, which may therefore grow
      // past the drawn size.
      if (stop - at - len < ENV_MIN) len = stop - at;
      lens.push_back(static_cast<uint32_t>(len));
      at += len;
    }
    wrap_envelopes(c.wire, lens);
    c.segs = envelope_segments(c.wire);
    c.ack_every = 0;
    // Translates join from the plain stream to the wrapped one, where each envelope adds a 4-byte
    // header: lengths 500 and 700 before a join at 1200 give 504 + 704 = 1208.
    size_t plain = 0, wire = 0;
    for (uint32_t len : lens) {
      if (plain == join) break;
      plain += len;
      wire += 4 + len;
    }
    from[0] = wire;
    cap.conns.push_back(std::move(c));
  }

  // A fresh flow whose first frame is 8003 bytes long and opens its payload with two frames.
  {
    Script sc(r, T0);
    const int64_t t = T0 + 500 * MS;
    sc.enter(t, 100100, cap.players);
    const int64_t end = sc.fight(t + SEC, npc_of(r, false, 200000), cap.players, {20 * SEC});
    sc.clock(t, end + SEC);
    auto pieces = pack(sc.take(), r, {0.3, 0.2, 0, 0.05});
    std::vector<uint8_t> payload = plain_frame(tick(4242)).bytes;
    const auto inner = plain_frame(other(0x0738, {1, 2, 3, 4, 5})).bytes;
    payload.insert(payload.end(), inner.begin(), inner.end());
    // 7999 payload bytes and 4 bytes of length and opcode make the 8003 checked below. The two
    // complete frames at the front tempt a reader into aligning inside the payload.
    payload.resize(7999, 0x01);
    TopFrame big = plain_frame(other(0x0738, std::move(payload)));
    if (big.bytes.size() != 8003) throw std::logic_error("long frame of the wrong size");
    pieces.insert(pieces.begin(), Piece{pieces.front().t_ns, std::move(big), 0});
    Conn c = game_conn(r, std::move(pieces), {GAME_SERVER_2, 7777}, 50002, {1460, 0, 12000});
    c.ack_every = 0;
    cap.conns.push_back(std::move(c));
  }

  // Joined at a frame whose partner opens F3 FF 00: no marked bundle, so no pair there. The
  // first segment ends right after F3 FF.
  for (int attempt = 0; attempt < 20; ++attempt) {
    Script sc(r, T0);
    const int64_t t = T0 + 800 * MS;
    sc.enter(t, 600100, cap.players);
    const int64_t end = sc.fight(t + SEC, npc_of(r, false, 250000), cap.players, {20 * SEC});
    sc.chatter(t, end, 3, 10, 150);
    sc.clock(t, end + SEC);
    auto pieces = pack(sc.take(), r, {0.3, 0.2, 0, 0.05});
    // Each attempt moves the join one piece further and also works with fresh draws, until the
    // analysis is certain.
    const size_t at = pieces.size() / 3 + static_cast<size_t>(attempt);
    const int64_t when = pieces[at].t_ns;
    // The two frames go in side by side: the capture will start at the tick, and the frame after
    // it shows F3 FF 00 behind its length.
    pieces.insert(pieces.begin() + static_cast<long>(at),
                  {Piece{when, plain_frame(tick(777)), 0},
                   Piece{when, plain_frame(other(0xF3FF, {0x00, 1, 1, 1, 1, 1, 1, 1})), 0}});
    Conn c = game_conn(r, std::move(pieces), {GAME_SERVER, 7778}, 50003);
    c.ack_every = 0;
    // Searches by opcode because the index in the piece list need not match that of the finished
    // wire; the frame inserted above guarantees a hit.
    size_t a = 0;
    while (c.wire.frames[a].seen.empty() || c.wire.frames[a].seen[0].opcode != 0xF3FF) ++a;
    const auto& marked = c.wire.tops[a];
    split_at(c.segs, c.wire.tops[a - 1].off);
    // Skips the length prefix and the two opcode bytes, so this segment border falls between F3 FF
    // and the 00 that follows.
    split_at(c.segs, marked.off + static_cast<size_t>(marked.width) + 2);
    from[2] = c.segs[seg_at(c.segs, c.wire.tops[a - 1].off)].off;
    // Replaces the connection of the failed attempt, so the third slot never holds more than one.
    if (cap.conns.size() == 3) cap.conns.pop_back();
    cap.conns.push_back(std::move(c));
    assemble_from(cap, from);
    // If all 20 attempts fail, the last one stays in place and require_certain() in build_scenario
    // rejects it.
    if (cap.analysis.certain) break;
  }
  for (int ci : {0, 2}) {
    const auto& c = cap.conns[static_cast<size_t>(ci)];
    cap.faults.push_back(note(cap, "midstream", ci,
                              c.segs[seg_at(c.segs, from[static_cast<size_t>(ci)])],
                              "first segment of the capture"));
  }
  return cap;
}

Capture rematch(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 6));
  const auto& ps = cap.players;
  Script s(r, T0);
  const int64_t t = T0 + 500 * MS;
  s.enter(t, 600110, ps);
  const Npc first{r.range(300000, 900000), 2900002, 1500000, true};
  const int64_t first_end = s.fight(t + 3 * SEC, first, ps, {300 * SEC, 0, 0.05});
  // Same code and health but the next entity number, so the kills belong to the same boss while
  // remaining two separate encounters.
  const Npc second{first.entity + 1, first.code, first.max_hp, true};
  FightPlan harder{300 * SEC, 0, 0.05};
  // Only the damage of the own character is raised, which is what makes the second kill the faster
  // one.
  harder.self_boost = 3.0;
  const int64_t end = s.fight(first_end + 25 * SEC, second, ps, harder);
  // The clock runs on past the fight's idle time, so a replay finishes both fights.
  s.clock(t, end + 20 * SEC);
  Conn c = game_conn(r, pack(s.take(), r, {0.3, 0.2, 0.1, 0.05}), {GAME_SERVER, 7777}, 50001);
  c.ack_every = 0;
  cap.conns.push_back(std::move(c));
  assemble(cap, {});
  return cap;
}

Capture runs(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 6));
  const auto& ps = cap.players;
  Script s(r, T0);
  const int64_t t = T0 + 500 * MS;
  // Entry, a first boss of `hp_a`, a walk, a second boss of `hp_b`; returns the second's end.
  auto run = [&](int64_t at, int64_t hp_a, int64_t hp_b) {
    s.enter(at, 600110, ps);
    // The two bosses draw entities from ranges that do not meet, so within a run they can never
    // share one.
    const Npc a{r.range(300000, 600000), 2900001, hp_a, true};
    const int64_t a_end = s.fight(at + 6 * SEC, a, ps, {300 * SEC, 0, 0.05});
    const Npc b{r.range(600001, 900000), 2900003, hp_b, true};
    return s.fight(a_end + 20 * SEC, b, ps, {300 * SEC, 0, 0.05});
  };
  const int64_t first = run(t, 1200000, 1500000);
  // Left for a field map well after the kill, as a player walks out.
  s.enter(first + 20 * SEC, 100100, ps);
  // Starts 20 s after the walk out to the field map. Health drops from 1200000 to 700000 on the
  // first boss and rises from 1500000 to 2400000 on the second, so the total grows from 2700000 to
  // 3100000.
  const int64_t second = run(first + 40 * SEC, 700000, 2400000);
  s.enter(second + 20 * SEC, 100100, ps);
  s.clock(t, second + 25 * SEC);
  Conn c = game_conn(r, pack(s.take(), r, {0.3, 0.2, 0.1, 0.05}), {GAME_SERVER, 7777}, 50001);
  c.ack_every = 0;
  cap.conns.push_back(std::move(c));
  assemble(cap, {});
  return cap;
}

// Unix milliseconds of a capture time.
int64_t unix_ms(int64_t t_ns) { return t_ns / MS; }

Capture fieldboss(uint64_t seed) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 4));
  const auto& ps = cap.players;
  // The first player stands for the own character in the buffs and cooldowns below.
  const PlayerSpec& self = ps.front();
  Script s(r, T0);
  const int64_t t = T0 + 300 * MS;
  s.enter(t, 1010, ps);
  auto wire = [&](std::vector<size_t> spare) {
    BossMapWire w;
    w.spare = std::move(spare);
    // Random filler for up entries, so that nothing can rely on a fixed pattern in those 12 bytes.
    for (auto& b : w.up_bytes) b = static_cast<uint8_t>(r.range(0, 255));
    return w;
  };
  const int64_t now_ms = unix_ms(t);
  // The world map as the player opens it: the first boss is up and is fought below.
  const BossMap first{1010,
                      0,
                      {{101001, true, now_ms - 20 * 60 * 1000},
                       {101002, false, now_ms + 270 * 1000},
                       {101003, false, now_ms + 2 * 3600 * 1000},
                       {101004, false, 0},
                       {101005, false, now_ms - 20 * 60 * 1000},
                       {999999, false, now_ms + 600 * 1000}}};
  // Index 2 carries the spare byte, so the list mixes both layouts and a reader must decide entry
  // by entry.
  s.add(t + 2 * SEC, boss_map(first, wire({2})));
  const Npc boss{r.range(300000, 900000), 2100003, 300000, true};
  const int64_t end = s.fight(t + 6 * SEC, boss, ps, {90 * SEC});
  // A map message with another header: decoded, never applied.
  s.add(end + SEC, boss_map({1010, 1, {{101001, true, unix_ms(end)}}}, wire({})));
  // Repeats one boss unchanged, moves another by 5 s, leaves out the rest and adds one with a low
  // id that is already up.
  const BossMap second{1010,
                       0,
                       {{101002, false, now_ms + 270 * 1000},
                        {101003, false, now_ms + 2 * 3600 * 1000 + 5000},
                        {2001, true, unix_ms(end) - 90 * 1000}}};
  // The spare byte now falls on an entry that is down and on the one that is up, where it follows
  // the 12 extra bytes.
  s.add(end + 5 * SEC, boss_map(second, wire({0, 2})));
  // A field boss no map has listed yet comes up in sight.
  s.add(end + 8 * SEC, spawn({r.range(300000, 900000), 2400017, 2000000, 2000000}, 0x08));

  // Own buffs and cooldowns still running when the capture ends: a long buff, one buff in three
  // stacks, a cast and a cooldown update.
  const int64_t b0 = end + 10 * SEC;
  int64_t instance = 900000;
  auto own_buff = [&](int64_t at, int64_t abnormal, int64_t length_ms) {
    // The end is computed on the server's clock, as the message carries server time; each buff
    // gets a new instance number so that stacks stay separate.
    s.add(at, buff({self.entity, ++instance, abnormal, length_ms,
                    static_cast<int64_t>(s.server_ms(at)) + length_ms, self.entity, std::nullopt,
                    false}));
  };
  own_buff(b0, 1000005, 600 * 1000);
  // Three instances of one buff start 400 ms apart and last 40, 50 and 60 s. The clock stops 6 s
  // after b0, so they are all still running at the end.
  for (int k = 0; k < 3; ++k) own_buff(b0 + k * 400 * MS, 1000007, (40 + 10 * k) * 1000);
  const int64_t skill = self.cls * 1000000LL + 80000;
  s.add(b0 + SEC, cast({self.entity, skill, 90 * 1000}, 0, 0));
  s.add(b0 + 2 * SEC, cd_update({{self.cls * 1000000LL + 70000, 20 * 1000}}));
  s.clock(t, b0 + 6 * SEC);

  Conn c = game_conn(r, pack(s.take(), r, {0.4, 0.2, 0.1, 0.05}), {GAME_SERVER, 7777}, 50001);
  c.ack_every = 2;
  cap.conns.push_back(std::move(c));
  assemble(cap, {});
  return cap;
}

Capture big(uint64_t seed, double size_mb, double density) {
  Capture cap;
  Rng r(seed);
  cap.players = make_players(r, shuffled_classes(r, 12));
  Script s(r, T0);
  const int64_t t = T0 + 100 * MS;
  s.enter(t, 600110, cap.players);
  FightPlan plan{40 * SEC};
  plan.pace = density;
  // The boss lasts as long at any density.
  const auto hp = static_cast<int64_t>(1500000 * density);
  const int64_t end = s.fight(t + SEC, npc_of(r, true, hp), cap.players, plan);
  s.chatter(t, end, 60 / density, 30, 400);
  s.clock(t, end + SEC);
  Conn c = game_conn(r, pack(s.take(), r, {0.85, 0.3, 0.1, 0.02}), {GAME_SERVER, 7777}, 50001);
  c.ack_every = 4;
  cap.conns.push_back(std::move(c));
  assemble(cap, {});
  // Rounds up to the next multiple of 50 ms, strictly above the measured length: 61.23 s becomes
  // 61.25 s, and exactly 61.25 s becomes 61.30 s. Repeated copies are shifted by this amount.
  cap.cycle_ns = (end + SEC - T0) / (50 * MS) * (50 * MS) + 50 * MS;
  // An estimate on pcap terms: 24 bytes of file header, then 16 per record and 18 for the link
  // header. Other formats and links come out somewhat different in size.
  uint64_t bytes = 24;
  for (const auto& p : cap.packets) bytes += 16 + 18 + p.data.size();
  const double want = std::max(size_mb, 1.0) * 1e6;
  // Rounds up so that the file reaches the requested size: 256 MB from a cycle of 10.1 MB takes 26
  // copies.
  cap.repeat = static_cast<uint64_t>(std::ceil(want / static_cast<double>(bytes)));
  return cap;
}

std::map<int64_t, size_t> player_index(const Capture& c) {
  std::map<int64_t, size_t> m;
  for (size_t i = 0; i < c.players.size(); ++i) m[c.players[i].entity] = i;
  return m;
}

bool heal_skill(int64_t skill) {
  // The class number is in the millions: 17080000 / 1000000 = 17. Skills of classes 17 and 18
  // count as heals when one player hits another.
  const int64_t q = skill / 1000000;
  return q == 17 || q == 18;
}

std::string class_text(int cls) {
  auto c = class_of_group(cls);
  return c ? std::string(class_key(*c)) : std::string();
}

}  // namespace

const std::vector<ScenarioInfo>& scenario_list() { return LIST; }

Capture build_scenario(const std::string& name, uint64_t seed, double size_mb, double density) {
  // Written as a negated range so that NaN, which fails every comparison, is refused as well. The
  // exception type makes main() exit with 2.
  if (!(density >= 1 && density <= 50)) throw std::invalid_argument("density must be 1 to 50");
  Capture cap;
  if (name == "clean")
    cap = clean(seed);
  else if (name == "bundles")
    cap = bundles(seed);
  else if (name == "envelope")
    cap = envelope(seed);
  else if (name == "midstream")
    cap = midstream(seed);
  else if (name == "faults")
    cap = faults(seed);
  else if (name == "decoys")
    cap = decoys(seed);
  else if (name == "raid")
    cap = raid(seed);
  else if (name == "joins")
    cap = joins(seed);
  else if (name == "fieldboss")
    cap = fieldboss(seed);
  else if (name == "rematch")
    cap = rematch(seed);
  else if (name == "runs")
    cap = runs(seed);
  else if (name == "big")
    cap = big(seed, size_mb, density);
  else
    throw std::invalid_argument("unknown scenario: " + name);
  cap.scenario = name;
  cap.seed = seed;
  // Each scenario passes through this check, so a capture with an uncertain truth is never
  // returned.
  require_certain(cap);
  return cap;
}

std::string frame_line(const Seen& s) {
  // One frame per line, so lists are easy to compare: opcode 0738 with length 9 outside a bundle
  // reads "0738 9 0".
  return fmt::format("{:04x} {} {}", s.opcode, s.length, s.bundle ? 1 : 0);
}

namespace {

// Raw IPv4 links carry no IPv6 packets.
bool carried(const FileFormat& f, const Packet& p) {
  return !(f.link == Link::IPV4 && p.ethertype != 0x0800);
}

template <class Out>
void write_all(const Capture& c, const FileFormat& f, Out&& out) {
  // Bytes each side sends in one cycle; this is how far its sequence numbers must move for every
  // repeat.
  std::vector<size_t> server_len(c.conns.size()), client_len(c.conns.size());
  for (size_t i = 0; i < c.conns.size(); ++i) {
    server_len[i] = c.conns[i].wire.bytes.size();
    for (const auto& [t, req] : c.conns[i].requests) client_len[i] += req.size();
  }
  std::vector<uint8_t> scratch;
  for (uint64_t rep = 0; rep < c.repeat; ++rep) {
    for (const auto& p : c.packets) {
      if (!carried(f, p)) continue;
      const int64_t t = p.t_ns + static_cast<int64_t>(rep) * c.cycle_ns;
      // The first copy goes out as built, and so do noise packets in later copies, because they
      // belong to no connection whose numbers would have to go on.
      if (rep == 0 || !p.tcp || p.conn < 0) {
        out.write(t, p.data, p.ethertype);
        continue;
      }
      // Patched in a copy, since c.packets has to stay as built for the next repeat.
      scratch = p.data;
      const auto ci = static_cast<size_t>(p.conn);
      const uint64_t own = p.s2c ? server_len[ci] : client_len[ci];
      const uint64_t peer = p.s2c ? client_len[ci] : server_len[ci];
      // The sequence number moves by the sender's bytes and the acknowledgement by the peer's: in
      // copy 2, a server stream of 1000000 bytes adds 2000000 to the server's numbers. The casts
      // let them wrap at 32 bits, so the copies join into one stream.
      patch_seq_ack(scratch,
                    static_cast<uint32_t>(load_be32(scratch.data() + PACKET_SEQ_AT) + rep * own),
                    static_cast<uint32_t>(load_be32(scratch.data() + PACKET_ACK_AT) + rep * peer));
      out.write(t, scratch, p.ethertype);
    }
  }
}

}  // namespace

void write_capture(const Capture& c, const std::string& path, const FileFormat& f) {
  CaptureWriter w(path, f);
  write_all(c, f, w);
  w.close();
}

std::vector<uint8_t> capture_bytes(const Capture& c, const FileFormat& f) {
  CaptureWriter w(f);
  write_all(c, f, w);
  return w.bytes();
}

// Derives the expected result from the capture's own analysis. Figures are taken for one cycle and
// multiplied by the repeat count, because the copies are identical apart from time and numbering.
Json truth_json(const Capture& c, const FileFormat& f) {
  const Analysis& an = c.analysis;
  const auto rep = c.repeat;
  Json j;
  j["scenario"] = c.scenario;
  j["seed"] = c.seed;
  j["file"] = {{"format", f.kind == FileKind::PCAP ? "pcap" : "pcapng"},
               {"link", link_name(f.link)},
               {"big_endian", f.big_endian},
               {"nanos", f.nanos},
               {"tsresol", f.tsresol}};
  // Counts only packets the link type can carry, so the number matches the records in the file.
  j["records"] = std::count_if(c.packets.begin(), c.packets.end(),
                               [&](const Packet& p) { return carried(f, p); }) *
                 static_cast<int64_t>(rep);
  Json counters;
  counters["packets"] = an.packets * rep;
  for (const auto& [k, v] :
       std::vector<std::pair<const char*, uint64_t>>{{"frames", an.stats.frames},
                                                     {"bundles", an.stats.bundles},
                                                     {"bad_bundles", an.stats.bad_bundles},
                                                     {"resyncs", an.stats.resyncs},
                                                     {"gaps", an.stats.gaps},
                                                     {"skipped", an.stats.skipped},
                                                     {"envelopes", an.stats.envelopes}})
    counters[k] = v * rep;
  j["counters"] = counters;
  j["reassembly"] = {{"missing", an.missing * rep},
                     {"reset", an.reset * rep},
                     {"ended", an.ended * rep},
                     {"forgotten", 0}};

  // Emitted frames in the order the pipeline sees them.
  struct Out {
    long pkt;
    size_t conn, top;
  };
  std::vector<Out> order;
  // An entry of emitted is the index of the packet that releases the frame, or negative when the
  // frame is lost; lost ones are collected separately below.
  for (size_t ci = 0; ci < c.conns.size(); ++ci)
    for (size_t ti = 0; ti < an.emitted[ci].size(); ++ti)
      if (an.emitted[ci][ti] >= 0) order.push_back({an.emitted[ci][ti], ci, ti});
  // One packet can release several frames; the stable sort keeps those in stream order.
  std::stable_sort(order.begin(), order.end(),
                   [](const Out& a, const Out& b) { return a.pkt < b.pkt; });

  const auto idx = player_index(c);
  struct Tot {
    int64_t damage = 0, hits = 0, crits = 0, backs = 0, heal = 0, taken = 0;
  };
  std::vector<Tot> tot(c.players.size());
  // Adds an event to the totals of the players involved. Entities that are not players count as
  // enemies, so the same hit is damage or damage taken depending on which side is a player.
  auto count = [&](const Event& e) {
    auto player = [&](int64_t ent) -> Tot* {
      auto it = idx.find(ent);
      return it == idx.end() ? nullptr : &tot[it->second];
    };
    if (const auto* h = std::get_if<Hit>(&e)) {
      Tot* a = player(h->actor);
      Tot* tg = player(h->target);
      if (a && !tg) {
        a->damage += h->damage;
        ++a->hits;
        a->crits += h->crit;
        a->backs += h->back;
      } else if (a && tg && heal_skill(h->skill)) {
        a->heal += h->damage;
      } else if (!a && tg) {
        tg->taken += h->damage;
      }
    } else if (const auto* p = std::get_if<Periodic>(&e)) {
      Tot* a = player(p->actor);
      Tot* tg = player(p->target);
      // A periodic heal counts for its actor whoever the target is, while periodic damage follows
      // the same sides as a hit but adds no criticals or back hits.
      if (p->heal) {
        if (a) a->heal += p->amount;
      } else if (a && !tg) {
        a->damage += p->amount;
        ++a->hits;
      } else if (!a && tg) {
        tg->taken += p->amount;
      }
    }
  };

  Json frames = Json::array(), events = Json::array();
  size_t n_frames = 0, n_events = 0;
  for (const auto& o : order) {
    // The time of the releasing packet as the file format will give it back, so events compare
    // equal with what a reader of the file sees.
    const double t = read_time(f, c.packets[static_cast<size_t>(o.pkt)].t_ns);
    for (const auto& s : c.conns[o.conn].wire.frames[o.top].seen) {
      ++n_frames;
      // Lists are built for a single pass only; a repeated capture would need an entry for every
      // copy.
      if (rep == 1) frames.push_back(frame_line(s));
      if (!s.event) continue;
      ++n_events;
      count(*s.event);
      if (rep == 1) events.push_back(event_to_json(*s.event, t));
    }
  }
  Json lost_frames = Json::array(), lost_events = Json::array();
  for (size_t ci = 0; ci < c.conns.size(); ++ci) {
    // Connections that are not the game's are ignored by design, so their frames are not lost
    // ones.
    if (!c.conns[ci].game) continue;
    for (size_t ti = 0; ti < an.emitted[ci].size(); ++ti) {
      if (an.emitted[ci][ti] >= 0) continue;
      // No packet released this frame, so it gets the time scripted for it instead.
      const double t = read_time(f, c.conns[ci].wire.tops[ti].t_ns);
      for (const auto& s : c.conns[ci].wire.frames[ti].seen) {
        lost_frames.push_back(frame_line(s));
        if (s.event) lost_events.push_back(event_to_json(*s.event, t));
      }
    }
  }

  Json players = Json::array();
  for (size_t i = 0; i < c.players.size(); ++i) {
    const auto& p = c.players[i];
    players.push_back({{"entity", p.entity},
                       {"name", p.name},
                       {"class", class_text(p.cls)},
                       {"server", p.server},
                       {"self", p.self},
                       {"damage", tot[i].damage * static_cast<int64_t>(rep)},
                       {"hits", tot[i].hits * static_cast<int64_t>(rep)},
                       {"crits", tot[i].crits * static_cast<int64_t>(rep)},
                       {"backs", tot[i].backs * static_cast<int64_t>(rep)},
                       {"heal", tot[i].heal * static_cast<int64_t>(rep)},
                       {"taken", tot[i].taken * static_cast<int64_t>(rep)}});
  }
  j["players"] = players;
  Json faults = Json::array();
  for (const auto& n : c.faults) {
    Json x = {{"kind", n.kind}, {"conn", n.conn}};
    // Sequence number 0 is valid after a wrap, so it is still written when the fault has a length.
    // Only entries with neither, such as fin and rst, leave it out.
    if (n.seq || n.len) x["seq"] = n.seq;
    if (n.len) x["bytes"] = n.len;
    x["t"] = read_time(f, n.t_ns);
    if (!n.note.empty()) x["note"] = n.note;
    faults.push_back(std::move(x));
  }
  j["faults"] = faults;
  j["frame_count"] = n_frames * rep;
  j["event_count"] = n_events * rep;
  // A repeated capture gets the figures of one cycle in place of the frame and event lists, which
  // keeps the truth file small however large the capture is.
  if (rep > 1) {
    j["cycle"] = {{"repeat", rep},
                  {"seconds", static_cast<double>(c.cycle_ns) / 1e9},
                  {"frames", n_frames},
                  {"events", n_events}};
    return j;
  }
  j["frames"] = std::move(frames);
  j["events"] = std::move(events);
  j["lost_frames"] = std::move(lost_frames);
  j["lost_events"] = std::move(lost_events);
  return j;
}

}  // namespace vantrel::synth
