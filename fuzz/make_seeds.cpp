// Writes the committed seed inputs of fuzz_parse, fuzz_bossmap, fuzz_pcap, fuzz_lz4diff and
// fuzz_meter into
// SEEDS_DIR/<target>/, from the synthesizer's encoders and captures. The bytes depend only on the
// synthesizer and liblz4, so running it again gives the same files.
//
//   vantrel-fuzz-seeds SEEDS_DIR

#include <lz4.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "meter_input.hpp"
#include "protocol/game.hpp"
#include "protocol/wire.hpp"
#include "synth/bytes.hpp"
#include "synth/capture_file.hpp"
#include "synth/framing.hpp"
#include "synth/messages.hpp"
#include "synth/packet.hpp"
#include "synth/scenario.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::synth;
namespace fs = std::filesystem;

fs::path g_root;

void put(const std::string& target, const std::string& name, std::span<const uint8_t> bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

Hit sample_hit(bool flags) {
  Hit h;
  h.actor = 100;
  h.target = 500;
  h.skill = 11020000;
  h.damage = 12345;
  h.power = 5000;
  if (flags) {
    h.crit = h.back = h.perfect = h.double_ = true;
    h.extra = {7, 300};
  }
  return h;
}

// One message of every kind the decoder reads, some in more than one layout.
std::vector<std::pair<std::string, Message>> every_message() {
  std::vector<std::pair<std::string, Message>> m;
  m.emplace_back("hit", hit(sample_hit(false), {}));
  HitWire wide;
  wide.sw = 0x04 | 0x02 | 0x01 | 0x20;
  m.emplace_back("hit_flags_extra", hit(sample_hit(true), wide));
  HitWire k20;
  k20.sw = 0x14 | 0x20;
  k20.end = HitWire::End::SHORT;
  m.emplace_back("hit_unclean", hit(sample_hit(true), k20));
  m.emplace_back("dot", periodic({100, 500, 11030000, 900, false}, 2));
  m.emplace_back("hot", periodic({101, 100, 17010000, 400, true}, 9, 7));
  m.emplace_back("spawn", spawn({500, 2900001, 800000, 1000000}, 0x08));
  m.emplace_back("death", death(500));
  m.emplace_back("player", player(101, "Borin", false, std::nullopt));
  m.emplace_back("self", player(100, "Kılıçkalkan", true, 1003));
  m.emplace_back("self_state", self_state(100, {{1, 500}, {2, -3}, {40, 123456}}));
  m.emplace_back("stats", stat_sheet({{1, 2000}, {7, 15}, {300, -1}}));
  BuffApplied b{100, 77, 1000003, 30000, 1768075230000LL, 101, 17020000, false};
  m.emplace_back("buff", buff(b));
  BuffApplied changed = b;
  changed.changed = true;
  changed.length_ms.reset();
  changed.end_ms.reset();
  changed.skill.reset();
  m.emplace_back("buff_change", buff(changed));
  m.emplace_back("buff_removed", buff_removed(100, {77, 78, 79}, {1, 7, 2}));
  m.emplace_back("cast", cast({100, 11040000, 12000}, 0x03, 0x03));
  m.emplace_back("cd_update", cd_update({{11040000, 8000}, {11050000, 0}}));
  m.emplace_back("ping", ping(5'000'123, 98'765'432));
  m.emplace_back("tick", tick(98'765'500));
  m.emplace_back("gauges", gauges(500, {{GAUGE_HP, 750000}}, {{GAUGE_MAX_HP, 1000000}}));
  m.emplace_back("kill", kill({500, 101, 11020000, 1003, "Borin"}));
  m.emplace_back("map_load", map_load(600110));
  m.emplace_back("zone_change", zone_change());
  return m;
}

// fuzz_parse: the selector C0 and the opcode, then the payload.
void parse_seeds() {
  for (const auto& [name, m] : every_message()) {
    // Each seed is a message the decoder takes, so mutations start from accepted layouts.
    if (!m.event || parse(m.opcode, m.payload) != m.event)
      throw std::logic_error(name + ": not decoded as encoded");
    Bytes b;
    b.u8(0xC0).be16(m.opcode).raw(m.payload);
    put("fuzz_parse", name + ".bin", b.b);
  }
}

// fuzz_bossmap: bodies the decoder takes, in the layouts the message has; one more goes to
// fuzz_parse under its opcode.
void bossmap_seeds() {
  const BossMap map{1010,
                    0,
                    {{101001, true, 1768074000000},
                     {101002, false, 1768075470000},
                     {101004, false, 0},
                     {111024, false, 2200000000000},
                     {2001, true, 0}}};
  BossMapWire spare;
  spare.spare = {0, 2, 4};
  spare.trailer = {0x01, 0x00};
  for (size_t i = 0; i < spare.up_bytes.size(); ++i) spare.up_bytes[i] = uint8_t(0x11 * i);
  BossMap header1 = map;
  header1.header = 1;
  header1.bosses.resize(1);
  BossMap wide = map;
  wide.bosses[0].world_id = int64_t(1) << 41;  // a six-byte varint
  BossMap full{20, 0, {}};
  for (int i = 0; i < 200; ++i)
    full.bosses.push_back({111001 + i % 24, i % 3 == 0, i % 5 ? 1768075000000 + i : 0});
  const std::pair<const char*, Message> seeds[] = {
      {"plain", boss_map(map)},       {"spare_bytes", boss_map(map, spare)},
      {"header1", boss_map(header1)}, {"wide_id", boss_map(wide)},
      {"full", boss_map(full)},
  };
  for (const auto& [name, m] : seeds) {
    if (!m.event || parse(m.opcode, m.payload) != m.event)
      throw std::logic_error(std::string(name) + ": not decoded as encoded");
    put("fuzz_bossmap", std::string(name) + ".bin", m.payload);
  }
  Bytes b;
  b.u8(0xC0).be16(OP_BOSS_MAP).raw(seeds[1].second.payload);
  put("fuzz_parse", "boss_map.bin", b.b);
}

// fuzz_lz4diff: mode 00, the declared size in three bytes, the block.
void lz4_raw(const std::string& name, std::span<const uint8_t> block, size_t declared) {
  Bytes b;
  b.u8(0).u16(declared & 0xFFFF).u8(declared >> 16).raw(block);
  put("fuzz_lz4diff", name + ".bin", b.b);
}

std::vector<uint8_t> compress(std::span<const uint8_t> plain) {
  std::vector<uint8_t> out(size_t(LZ4_compressBound(int(plain.size()))));
  const int n =
      LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                           reinterpret_cast<char*>(out.data()), int(plain.size()), int(out.size()));
  out.resize(size_t(n));
  return out;
}

void lz4_seeds() {
  // Plain bytes of a bundle: frames of several kinds, some repeated, with filler.
  std::vector<uint8_t> frames;
  for (int round = 0; round < 6; ++round) {
    for (const auto& [name, m] : every_message()) {
      const TopFrame f = plain_frame(m);
      frames.insert(frames.end(), f.bytes.begin(), f.bytes.end());
      if (round % 2) frames.push_back(0);
    }
  }
  lz4_raw("frames", compress(frames), frames.size());
  // Short periods, so matches overlap their own output.
  for (size_t period = 1; period <= 9; ++period) {
    std::vector<uint8_t> p;
    for (size_t i = 0; i < 300; ++i) p.push_back(uint8_t('a' + i % period));
    lz4_raw("period" + std::to_string(period), compress(p), p.size());
  }
  // A long run: a match length with many extension bytes.
  std::vector<uint8_t> zeros(70000, 0);
  lz4_raw("zeros", compress(zeros), zeros.size());
  // Incompressible bytes: a long literal run with extension bytes.
  std::vector<uint8_t> noise;
  uint32_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    x = x * 1103515245 + 12345;
    noise.push_back(uint8_t(x >> 16));
  }
  lz4_raw("noise", compress(noise), noise.size());
  // The same bytes declared one too long and one too short.
  lz4_raw("frames_short", compress(frames), frames.size() + 1);
  lz4_raw("frames_long", compress(frames), frames.size() - 1);
  // Hand-made blocks at the edges of the rules: a block that ends with a match; a zero offset.
  const std::vector<uint8_t> ends_in_match = {0x20, 'a', 'b', 0x02, 0x00};
  lz4_raw("ends_in_match", ends_in_match, 8);
  std::vector<uint8_t> zero_offset = {0xF0, 0x05};
  for (int i = 0; i < 20; ++i) zero_offset.push_back(uint8_t('a' + i));
  for (uint8_t b : {0x00, 0x00, 0xC0}) zero_offset.push_back(b);
  for (int i = 0; i < 12; ++i) zero_offset.push_back(uint8_t('A' + i));
  lz4_raw("zero_offset", zero_offset, 36);
  lz4_raw("empty", {}, 0);
  // Mode 01: the plain bytes, compressed by the target.
  Bytes m;
  m.u8(0x05).raw(frames);
  put("fuzz_lz4diff", "compress_frames.bin", m.b);
}

// A capture of one game connection whose server segments are given in file order.
struct OneConn {
  Endpoint server{{10, 0, 0, 1}, 7777};
  Endpoint client{{10, 0, 0, 2}, 50000};
  uint32_t isn = 0xFFFFF000;  // wraps past 2^32 inside the capture
  CaptureWriter out{FileFormat{}};
  int64_t t_ns = 1'768'075'200'000'000'000LL;

  void send(size_t off, std::span<const uint8_t> payload) {
    TcpHeader h;
    h.src = server;
    h.dst = client;
    h.seq = uint32_t(isn + off);
    h.flags = TCP_ACK | TCP_PSH;
    t_ns += 1'000'000;
    out.write(t_ns, tcp_packet(h, payload));
  }
};

std::vector<uint8_t> hit_frames(size_t count) {
  std::vector<uint8_t> s;
  for (size_t i = 0; i < count; ++i) {
    Hit h = sample_hit(i % 3 == 0);
    h.damage = int64_t(1000 + i);
    const TopFrame f = plain_frame(hit(h, {}));
    s.insert(s.end(), f.bytes.begin(), f.bytes.end());
  }
  return s;
}

void pcap_seeds() {
  // The synthesizer's transport faults in full: a hole that is never filled, with more than the
  // reassembler's waiting limit of segments behind it, retransmissions, overlaps, a wrap.
  put("fuzz_pcap", "faults.pcap", capture_bytes(build_scenario("faults", 1), FileFormat{}));
  put("fuzz_pcap", "bundles.pcap", capture_bytes(build_scenario("bundles", 1), FileFormat{}));

  // A hole, then 300 segments in reverse order: the waiting list fills up to its limit, the hole
  // is given up and the rest drains; then the stream goes on in order.
  {
    OneConn c;
    const std::vector<uint8_t> s = hit_frames(800);
    const size_t seg = 48;
    const size_t n = (s.size() + seg - 1) / seg;
    if (n < 320) throw std::logic_error("stream too short for the reordered run");
    auto piece = [&](size_t i) {
      return std::span<const uint8_t>(s).subspan(i * seg, std::min(seg, s.size() - i * seg));
    };
    for (size_t i = 0; i < 10; ++i) c.send(i * seg, piece(i));
    for (size_t i = 310; i > 10; --i) c.send(i * seg, piece(i));
    for (size_t i = 311; i < n; ++i) c.send(i * seg, piece(i));
    c.out.close();
    put("fuzz_pcap", "reverse_after_hole.pcap", c.out.bytes());
  }

  // One frame, then more zero filler than the splitter holds (its 2 MiB limit): the frame stays
  // undecided until the buffer is given up; good frames after it realign.
  {
    OneConn c;
    std::vector<uint8_t> s = hit_frames(1);
    s.resize(s.size() + MAX_BUFFER + 200'000, 0);
    const std::vector<uint8_t> tail = hit_frames(5);
    s.insert(s.end(), tail.begin(), tail.end());
    const size_t seg = 65000;
    for (size_t off = 0; off < s.size(); off += seg)
      c.send(off, std::span<const uint8_t>(s).subspan(off, std::min(seg, s.size() - off)));
    c.out.close();
    put("fuzz_pcap", "filler_over_limit.pcap", c.out.bytes());
  }
}

// fuzz_meter: scripted sessions in the target's record form.
class Script {
 public:
  std::vector<uint8_t> b;
  Script& k(fuzzing::Kind kind) { return u8(kind); }
  Script& u8(uint64_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  Script& u16(uint64_t v) { return u8(v).u8(v >> 8); }
  Script& u24(uint64_t v) { return u16(v).u8(v >> 16); }
  Script& u32(uint64_t v) { return u16(v).u16(v >> 16); }
  // Entities 1..32 are bytes 0..31.
  static uint8_t e(int id) { return uint8_t(id - 1); }

  Script& hit(int target, int actor, uint8_t skill, uint32_t dmg, uint8_t flags = 0) {
    return k(fuzzing::HIT)
        .u8(e(target))
        .u8(e(actor))
        .u8(skill)
        .u24(dmg)
        .u8(flags)
        .u8(10)
        .u8(0)
        .u8(0);
  }
  Script& dot(int target, int actor, uint8_t skill, uint32_t amount, uint8_t effect) {
    return k(fuzzing::DOT).u8(e(target)).u8(e(actor)).u8(skill).u24(amount).u8(effect);
  }
  Script& spawn(int entity, uint8_t npc, uint32_t hp) {
    return k(fuzzing::SPAWN).u8(e(entity)).u8(npc).u24(hp).u24(hp).u8(0);
  }
  Script& player(int entity, uint8_t name, bool self) {
    return k(fuzzing::PLAYER).u8(e(entity)).u8(name).u8(self ? 1 : 0).u8(3);
  }
  Script& wait(double seconds) { return k(fuzzing::WAIT).u16(uint64_t(seconds * 100)); }
  Script& views(uint8_t metric, uint8_t pick) { return k(fuzzing::VIEWS).u8(metric).u8(pick); }
};

// Skill bytes: 0 a Gladiator skill, 8 another one, 6 a Cleric skill, 64 a heal, 100 an NPC
// skill. NPC bytes: 0 a normal NPC, 10 a boss.
void meter_seeds() {
  Script s;
  s.k(fuzzing::MAP_LOAD).u8(1);
  s.player(1, 2, true).player(2, 1, false).player(3, 3, false);
  s.spawn(20, 0, 50000).spawn(21, 10, 2000000);
  s.k(fuzzing::GAUGES).u8(Script::e(21)).u8(3).u24(2000000).u24(2000000);
  for (int i = 0; i < 40; ++i) {
    s.hit(20 + i % 2, 1 + i % 3, uint8_t(i % 2 ? 8 : 0), 3000 + 17 * i, uint8_t(i));
    if (i % 5 == 0) s.dot(21, 2, 8, 800, 2).dot(1, 3, 64, 500, 9);
    if (i % 7 == 0) s.hit(1, 21, 100, 4000);
    if (i % 9 == 0) s.views(uint8_t(i), uint8_t(i));
  }
  s.k(fuzzing::CAST).u8(Script::e(1)).u8(0).u24(9000).u8(3);
  s.k(fuzzing::BUFF)
      .u8(Script::e(1))
      .u16(5)
      .u8(2)
      .u8(7)
      .u32(30000)
      .u32(5000)
      .u8(Script::e(3))
      .u8(64);
  s.k(fuzzing::KILL).u8(Script::e(20)).u8(Script::e(2)).u8(0).u8(3).u8(1);
  s.k(fuzzing::DEATH).u8(Script::e(21));
  s.views(0, 0).views(1, 1).views(2, 2);
  s.wait(20).hit(20, 1, 0, 5000).wait(16);
  s.k(fuzzing::ZONE).views(2, 3).k(fuzzing::RESET).k(fuzzing::SET_ME).u8(Script::e(2));
  s.k(fuzzing::HUB_TICK).k(fuzzing::MAP_LOAD).u8(0).views(0, 5);
  put("fuzz_meter", "boss_fight.bin", s.b);

  // Many short fights and zone changes: the fight and area lists reach their limits.
  Script many;
  many.player(1, 0, true).spawn(20, 1, 1000);
  for (size_t i = 0; i < 400; ++i) {  // twice the meter's fight list
    many.hit(20, 1, 0, 100 + uint32_t(i)).wait(16);
    if (i % 6 == 0) many.k(fuzzing::ZONE).wait(5);
  }
  many.views(0, 1).views(1, 7).views(2, 200);
  put("fuzz_meter", "many_fights.bin", many.b);

  // Every message kind as a raw frame, straight to the decoder.
  Script raw;
  for (const auto& [name, m] : every_message()) {
    if (m.payload.size() > 255) throw std::logic_error(name + ": payload too long for a record");
    raw.k(fuzzing::RAW).u16(m.opcode).u8(m.payload.size());
    raw.b.insert(raw.b.end(), m.payload.begin(), m.payload.end());
  }
  raw.views(0, 0);
  put("fuzz_meter", "raw_messages.bin", raw.b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vantrel-fuzz-seeds SEEDS_DIR\n";
    return 2;
  }
  g_root = argv[1];
  try {
    parse_seeds();
    bossmap_seeds();
    lz4_seeds();
    pcap_seeds();
    meter_seeds();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
