// Decoded events into a bare Meter (as the report mode has it) and into a Hub on a scratch data
// folder, with every view taken in between and written as the JSON the pages get: no crash, no
// sanitizer report, no JSON error.
//
// Input: a sequence of records (meter_input.hpp). Most kinds build one message from the fields
// with the synthesizer's encoders and pass it through the real decoder, so only events the
// decoder can produce reach the meter; one kind hands any opcode and payload to the decoder; the
// rest move the clock, take the views, reset, pick the own row or tick the hub. Entities, skills,
// NPCs and names come from small tables, so the same actors meet again.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "combat/meter.hpp"
#include "hub/app.hpp"
#include "meter_input.hpp"
#include "platform/bytes.hpp"
#include "platform/fake/clock.hpp"
#include "protocol/game.hpp"
#include "synth/messages.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::fuzzing;

constexpr double T0 = 1'768'075'200.0;

class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool done() const { return n_ == 0; }
  uint8_t u8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint32_t u16() {
    const uint8_t b[2] = {u8(), u8()};
    return load_le16(b);
  }
  uint32_t u24() {
    const uint8_t b[3] = {u8(), u8(), u8()};
    return load_le24(b);
  }
  uint32_t u32() {
    const uint8_t b[4] = {u8(), u8(), u8(), u8()};
    return load_le32(b);
  }
  std::vector<uint8_t> take(size_t n) {
    n = std::min(n, n_);
    std::vector<uint8_t> v(p_, p_ + n);
    p_ += n;
    n_ -= n;
    return v;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

int64_t entity(Cursor& c) {
  const uint8_t b = c.u8();
  return b < 0xF8 ? 1 + b % 32 : int64_t(c.u32()) + 1;
}

constexpr int64_t NPCS[] = {2200001, 2200002, 2200003, 2200004, 2200005, 2200006, 2200007, 2200008,
                            2200009, 2200010, 2900001, 2900002, 2900003, 2900004, 2900005};

int64_t npc(Cursor& c) {
  const uint8_t b = c.u8();
  return b < 0xF0 ? NPCS[b % std::size(NPCS)] : int64_t(c.u32());
}

constexpr int64_t HEALS[] = {17010000, 17020000, 17030000, 18010000};

int64_t skill(Cursor& c) {
  const uint8_t b = c.u8();
  if (b < 64) return (11 + b % 8) * 1000000 + (1 + b / 8) * 10000 + b % 3;
  if (b < 96) return HEALS[b % 4];
  if (b < 160) return NPCS[b % std::size(NPCS)] * 10 + 1 + b % 5;
  if (b < 250) return int64_t(b) * 1000 + 7;
  return int64_t(c.u32());
}

const std::string NAMES[] = {"Aria",
                             "Borin",
                             "Kılıçkalkan",
                             "검은달",
                             "Zed9",
                             "Élodie",
                             "Ŧarık",
                             "",
                             std::string(24, 'x'),
                             std::string(25, 'y')};

const std::string& name(Cursor& c) { return NAMES[c.u8() % std::size(NAMES)]; }

StatRows rows(Cursor& c) {
  StatRows r;
  for (int n = c.u8() % 5; n > 0; --n) {
    const int64_t id = c.u8();
    r[id] = int32_t(c.u32());
  }
  return r;
}

std::optional<int64_t> maybe(Cursor& c, bool present) {
  if (!present) return std::nullopt;
  return int64_t(c.u32());
}

// One message built from the record's fields; nothing for the kinds that are not messages.
std::optional<synth::Message> message(uint8_t kind, Cursor& c) {
  switch (kind) {
    case HIT:
    case HIT + 1:
    case HIT + 2: {  // hits come most often
      Hit h;
      h.target = entity(c);
      h.actor = entity(c);
      h.skill = skill(c);
      h.damage = c.u24();
      const uint8_t f = c.u8();
      h.crit = f & 0x01;
      h.back = f & 0x02;
      h.front = f & 0x04;
      h.perfect = f & 0x08;
      h.double_ = f & 0x10;
      h.parry = f & 0x20;
      h.block = f & 0x40;
      h.power = 1000 + int64_t(c.u8()) * 700;
      synth::HitWire w;
      w.sw = 0x04 | (f & 0x80 ? 0x02 : 0) | (c.u8() & 0x21);
      const uint8_t e = c.u8();
      w.end = synth::HitWire::End(e % 4);
      if (w.sw & 0x20)
        for (int n = e >> 5; n > 0; --n) h.extra.push_back(c.u16());
      return synth::hit(h, w);
    }
    case DOT:
    case DOT + 1: {
      Periodic p;
      p.target = entity(c);
      p.actor = entity(c);
      p.skill = skill(c);
      p.amount = c.u24();
      constexpr uint8_t EFFECTS[] = {1, 2, 9, 10, 11, 3};
      return synth::periodic(p, EFFECTS[c.u8() % std::size(EFFECTS)]);
    }
    case SPAWN: {
      Spawn s;
      s.entity = entity(c);
      s.npc = npc(c);
      s.hp = c.u24();
      s.max_hp = c.u24();
      return synth::spawn(s, c.u8() & 0x08);
    }
    case DEATH:
      return synth::death(entity(c));
    case PLAYER: {
      const int64_t e = entity(c);
      const std::string& n = name(c);
      const uint8_t f = c.u8();
      return synth::player(e, n, f & 1, uint16_t(1000 + c.u8() * 8), f & 2 ? 0 : 1);
    }
    case KILL: {
      Kill k;
      k.entity = entity(c);
      k.actor = entity(c);
      k.skill = skill(c);
      k.server = 1000 + c.u8() * 8;
      k.name = name(c);
      return synth::kill(k);
    }
    case MAP_LOAD: {
      constexpr int64_t MAPS[] = {600100, 600110, 100100};
      const uint8_t b = c.u8();
      return synth::map_load(b < 0xF0 ? MAPS[b % 3] : int64_t(c.u24()));
    }
    case ZONE:
      return synth::zone_change();
    case SELF_STATE: {
      const int64_t e = entity(c);
      return synth::self_state(e, rows(c));
    }
    case STATS:
      return synth::stat_sheet(rows(c));
    case BUFF: {
      BuffApplied b;
      b.entity = entity(c);
      b.instance = c.u16();
      b.abnormal = 1000001 + c.u8() % 20;
      const uint8_t f = c.u8();
      b.length_ms = maybe(c, f & 1);
      b.end_ms = maybe(c, f & 2);
      b.caster = entity(c);
      if (f & 4) b.skill = skill(c);
      b.changed = f & 8;
      return synth::buff(b);
    }
    case BUFF_REMOVED: {
      const int64_t e = entity(c);
      std::vector<int64_t> instances;
      std::vector<uint8_t> kinds;
      for (int n = c.u8() % 5; n > 0; --n) {
        instances.push_back(c.u16());
        kinds.push_back(c.u8());
      }
      return synth::buff_removed(e, instances, kinds);
    }
    case CAST: {
      Cast k;
      k.actor = entity(c);
      k.skill = skill(c);
      k.cooldown_ms = c.u24();
      const uint8_t masks = c.u8();
      return synth::cast(k, masks & 3, masks >> 2 & 3);
    }
    case CD_UPDATE: {
      std::vector<std::pair<int64_t, int64_t>> items;
      for (int n = c.u8() % 5; n > 0; --n) {
        const int64_t code = skill(c);
        items.emplace_back(code, c.u24());
      }
      return synth::cd_update(items);
    }
    case PING: {
      const int64_t sent = c.u32();
      return synth::ping(sent, c.u32());
    }
    case TICK:
      return synth::tick(c.u32());
    case GAUGES: {
      const int64_t e = entity(c);
      const uint8_t f = c.u8();
      std::vector<std::pair<uint8_t, uint64_t>> narrow;
      if (f & 1) narrow.emplace_back(GAUGE_HP, c.u24());
      if (f & 2) narrow.emplace_back(GAUGE_MAX_HP, c.u24());
      return synth::gauges(e, narrow, {});
    }
    case RAW: {
      const uint16_t op = uint16_t(c.u16());
      return synth::other(op, c.take(c.u8()));
    }
    default:
      return std::nullopt;
  }
}

void dump(const Json& j) { (void)j.dump(); }

void views(Meter& meter, Hub& hub, double ts, uint8_t metric_byte, uint8_t pick) {
  const Metric metric = METRICS[metric_byte % METRICS.size()];
  const int64_t e = 1 + pick % 32;
  for (Meter* m : {&meter, &hub.meter()}) {
    (void)m->is_live(ts);
    if (auto s = m->snapshot(nullptr, metric)) dump(s->to_json());
    if (auto s = m->area_snapshot(nullptr, metric)) dump(s->to_json());
    const auto fights = m->history();
    if (!fights.empty()) {
      const FightListEntry& entry = fights[pick % fights.size()];
      dump(entry.to_json());
      const Fight& f = *entry.fight;
      if (auto s = m->snapshot(&f, metric)) dump(s->to_json());
      (void)m->timeline(f);
      (void)m->name_of(e, &f);
      dump(hub.analysis().fight_report(f, hub.now()).to_json());
    }
    const auto areas = m->area_history();
    if (!areas.empty()) {
      const AreaListEntry& entry = areas[pick % areas.size()];
      dump(entry.to_json());
      if (auto s = m->area_snapshot(entry.area.get(), metric)) dump(s->to_json());
    }
    (void)m->name_of(e);
    (void)m->target_name(e);
  }
  dump(hub.state(pick & 1 ? View::area_total() : View::live(), metric).to_json());
  for (const auto& d : hub.analysis().deaths()) dump(d.to_json());
  if (auto me = hub.meter().me()) (void)hub.analysis().taken(*me);
  (void)hub.zone_label();
  (void)hub.servers().server();
}

// A data folder of the process's own, removed when the fuzzer ends.
struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-fuzz-meter-XXXXXX");
    if (mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// Time stands still: the hub's own thread is never started, only its tick is called.
std::shared_ptr<Clock> fixed_clock() { return std::make_shared<FakeClock>(T0, 5'000.0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  Meter meter;
  Hub hub(scratch.dir, nullptr, false, false, fixed_clock());
  int64_t npc_deaths = 0;
  hub.set_npc_death_listener([&npc_deaths](int64_t, double) { ++npc_deaths; });
  double ts = T0;
  int views_left = 32;
  Cursor c(data, size);
  while (!c.done()) {
    const uint8_t kind = c.u8() % KINDS;
    if (auto m = message(kind, c)) {
      ts += 0.05;
      if (auto ev = parse(m->opcode, m->payload)) {
        meter.on_event(*ev, ts);
        hub.on_event(*ev, ts);
      }
      continue;
    }
    switch (kind) {
      case WAIT:
        ts += c.u16() * 0.01;  // up to 11 minutes: fights end, zones settle
        break;
      case BACK:
        ts -= c.u8() * 0.1;  // capture files are not always in time order
        break;
      case VIEWS: {
        const uint8_t metric = c.u8();
        const uint8_t pick = c.u8();
        // Each pass walks every fight; a bounded number keeps one input's time bounded.
        if (views_left > 0) {
          --views_left;
          views(meter, hub, ts, metric, pick);
        }
        break;
      }
      case RESET:
        meter.reset();
        hub.meter().reset();
        break;
      case SET_ME: {
        const int64_t e = entity(c);
        meter.set_me(e);
        hub.meter().set_me(e);
        break;
      }
      case HUB_TICK:
        hub.tick();
        break;
      default:
        break;
    }
  }
  views(meter, hub, ts, 0, 0);
  return int(npc_deaths & 0);
}
