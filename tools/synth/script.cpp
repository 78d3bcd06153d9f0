/*
 * Builds a scripted fight as timed messages and turns them into top-level frames. The Script
 * methods append to one shared list, in whatever time order suits them; take() sorts that list and
 * hands it over, and pack() then treats neighbours with equal times as one burst that may travel
 * as a bundle. Messages meant to share a burst therefore need exactly equal times, which is why
 * fights and clock ticks advance in 50 ms steps. All random choices come from the one generator
 * passed in, so adding, dropping or moving a draw changes everything generated after it.
 */
#include "synth/script.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

#include "protocol/game.hpp"
#include "synth/bytes.hpp"
#include "synth/framing.hpp"

namespace vantrel::synth {

// Milliseconds from the start of the .NET calendar to the Unix epoch: older clients stamp pings so.
constexpr int64_t DOTNET_EPOCH_MS = 62135596800000;

namespace {

// make_players() removes each name it hands out from a copy of this list, so the list length, 24,
// is the largest party it can build.
const std::vector<std::string> NAMES = {"Ayşe",   "Kaan",  "Mira",  "Doruk",  "Elif", "Toprak",
                                        "Selin",  "Bora",  "Deniz", "Yağmur", "Arda", "Ece",
                                        "Işıl",   "Çağan", "Özge",  "Şahin",  "하늘", "별빛",
                                        "Rüzgar", "Umut",  "Nehir", "Alp",    "Sena", "Kıvanç"};

const std::vector<uint16_t> SERVERS = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                                       1009, 1010, 2001, 2002, 2003, 2004, 2005};

// Damage of an ordinary hit per class.
int64_t base_damage(int cls) {
  static const int64_t base[] = {5200, 3800, 5600, 5000, 6000, 4600, 2600, 3300};
  // The table has one entry per class 11 to 18, so class 13 reads entry 2, 5600. The clamp keeps
  // other numbers inside the table.
  return base[std::clamp(cls, 11, 18) - 11];
}

bool healer(int cls) { return cls == 17 || cls == 18; }
bool dotter(int cls) { return cls >= 13 && cls <= 16; }

// Draws a damaging skill of the class. The lower bound on k leaves out the heal skills that
// fight() sends separately, so a heal code does not turn up as a hit on the NPC.
int64_t class_skill(Rng& r, int cls) {
  // Cleric k = 1..3 and Chanter k = 1 are heals.
  const int lo = cls == 17 ? 4 : cls == 18 ? 2 : 1;
  const int64_t k = r.range(lo, 8);
  const int64_t variant = r.chance(0.7) ? 0 : r.range(1, 2);
  // Class 11 with k = 3 and variant 2 gives 11030002; dividing by 1000000 gives the class back.
  return cls * 1000000LL + k * 10000 + variant;
}

// One fixed skill per class: 13 gives 13060000, 14 gives 14070000, 15 gives 15080000 and 16 gives
// 16050000.
int64_t dot_skill(int cls) { return cls * 1000000LL + (cls % 4 + 5) * 10000; }

// Hit layouts: with and without the flags and angle block.
const std::vector<uint64_t> PLAIN_LAYOUTS = {0x04, 0x05, 0x14, 0x24, 0x34, 0x84, 0x25};
// Bit 0x02 tells the two lists apart, and both keep bit 0x04 set throughout. Bit 0x20 announces
// extra values, so fight() looks at it before it fills them in.
const std::vector<uint64_t> FLAG_LAYOUTS = {0x06, 0x07, 0x26, 0x27, 0x36, 0x106};

// Fills in the parts of a hit that carry no fight data. The caller passes flags = true when the
// hit has a flag to transport, because the plain layouts have no place for it; unclean is the
// chance of a faulty ending.
HitWire layout(Rng& r, bool flags, double unclean) {
  HitWire w;
  w.sw = flags ? r.pick(FLAG_LAYOUTS) : r.pick(PLAIN_LAYOUTS);
  w.seq = static_cast<uint32_t>(r.range(0, 255));
  if (r.chance(unclean)) {
    static const HitWire::End ends[] = {HitWire::End::SHORT, HitWire::End::WRONG_BYTE,
                                        HitWire::End::BIG_SEQ};
    w.end = ends[r.range(0, 2)];
    // The other endings keep a seq of 0 to 255; this one needs a value too large for a single
    // byte.
    if (w.end == HitWire::End::BIG_SEQ) w.seq = static_cast<uint32_t>(r.range(256, 70000));
  }
  w.hit_type = static_cast<uint8_t>(r.chance(0.5) ? 1 : r.pick(std::vector<int>{0, 2, 4}));
  w.ignored1 = static_cast<uint64_t>(r.range(0, 3000));
  // Now and then the number takes one byte more than it needs, so a reader has to go by the
  // encoding and not by the shortest width.
  if (r.chance(0.05)) w.ignored1_width = varint_width(w.ignored1) + 1;
  w.ignored2 = static_cast<uint8_t>(r.range(0, 255));
  w.ignored3 = static_cast<uint64_t>(r.range(0, 200));
  w.block4 = static_cast<uint32_t>(r.next());
  w.always4 = static_cast<uint32_t>(r.next());
  w.byte20 = static_cast<uint8_t>(r.range(0, 255));
  if (r.chance(0.1)) w.trailer = {static_cast<uint8_t>(r.range(0, 255))};
  return w;
}

std::vector<int64_t> extra_values(Rng& r) {
  std::vector<int64_t> v(static_cast<size_t>(r.range(0, 3)));
  for (auto& x : v) x = r.range(1, 90000);
  return v;
}

}  // namespace

// The order of classes is the order of the players, and index 0 becomes the own character, which
// the rest of the script finds with ps.front().
std::vector<PlayerSpec> make_players(Rng& r, const std::vector<int>& classes) {
  std::vector<PlayerSpec> out;
  std::vector<std::string> names = NAMES;
  for (size_t i = 0; i < classes.size(); ++i) {
    PlayerSpec p;
    // Redraws until the id differs from those given out so far, since hits, deaths and buffs refer
    // to players by entity alone.
    for (;;) {
      p.entity = r.range(4000, 120000);
      bool dup = false;
      for (const auto& o : out) dup |= o.entity == p.entity;
      if (!dup) break;
    }
    const auto at = static_cast<size_t>(r.range(0, static_cast<int64_t>(names.size()) - 1));
    p.name = names[at];
    names.erase(names.begin() + static_cast<long>(at));
    p.cls = classes[i];
    p.server = r.pick(SERVERS);
    p.self = i == 0;
    out.push_back(p);
  }
  return out;
}

// r_ has to be initialised first because ms0_ and instance_ draw from it. The generator is held by
// reference, so it must outlive the Script.
Script::Script(Rng& r, int64_t t0)
    : r_(r),
      t0_(t0),
      ms0_(static_cast<uint64_t>(r.range(1000000000, 9000000000))),
      instance_(r.range(20000, 60000)) {}

// Maps capture time in nanoseconds to the server's millisecond clock, which starts at a random
// base: 2.5 s after t0_ gives ms0_ + 2500. For a t before t0_ the negative difference wraps in the
// unsigned sum and still comes out below ms0_.
uint64_t Script::server_ms(int64_t t) const { return ms0_ + static_cast<uint64_t>((t - t0_) / MS); }

void Script::clock(int64_t from, int64_t to) {
  for (int64_t t = from; t < to; t += 50 * MS) add(t, tick(server_ms(t)));
  for (int64_t t = from + 400 * MS; t < to; t += SEC) {
    // The echo of the client's send stamp in the older clock form (.NET calendar milliseconds),
    // the one a replay on any machine can read; round trips of 25 to 44 ms.
    const int64_t rtt = (25 + (t - t0_) / SEC % 20) * MS;
    // t counts as nanoseconds since the Unix epoch here. At 3.4 s after t0_ the round trip is 25 +
    // 3 = 28 ms, so the stamp lies 28 ms before t.
    const int64_t sent = (t - rtt) / MS + DOTNET_EPOCH_MS;
    add(t, ping(sent, server_ms(t), 0, r_.chance(0.2) ? 4 : 0));
  }
}

// Needs at least one player. The own character comes with its server, the others without one.
void Script::enter(int64_t t, int64_t map_id, const std::vector<PlayerSpec>& ps) {
  add(t, map_load(map_id, static_cast<uint32_t>(r_.range(1, 1 << 30))));
  add(t, zone_change());
  const PlayerSpec& self = ps.front();
  add(t, player(self.entity, self.name, true, self.server, 0x01,
                static_cast<uint32_t>(r_.range(0, 1 << 20))));
  StatRows sheet;
  for (int id = 1; id <= 24; ++id) sheet[id] = r_.range(-50, 40000);
  add(t, stat_sheet(sheet));
  StatRows state{{3, r_.range(1000, 9000)}, {17, r_.range(100, 900)}};
  add(t + 200 * MS, self_state(self.entity, state));
  // The others appear one after another: ps[1] at t + 337 ms, ps[2] at t + 374 ms.
  for (size_t i = 1; i < ps.size(); ++i)
    add(t + 300 * MS + static_cast<int64_t>(i) * 37 * MS,
        player(ps[i].entity, ps[i].name, false, std::nullopt, r_.chance(0.5) ? 0x01 : 0x03));
}

// Simulates the fight in 50 ms steps and emits a message for each thing that happens. Within a
// step the players act first, then periodic effects tick, then the NPC strikes, and gauges,
// cooldowns and buffs follow. It ends when the NPC's hit points run out or after plan.max_ns. ps
// must not be empty, and the spawn is stamped 800 ms before t0, so the caller has to leave that
// much room.
int64_t Script::fight(int64_t t0, const Npc& npc, const std::vector<PlayerSpec>& ps,
                      const FightPlan& plan) {
  Rng& r = r_;
  const PlayerSpec& self = ps.front();
  add(t0 - 800 * MS, spawn({npc.entity, npc.code, npc.max_hp, npc.max_hp},
                           npc.boss ? 0x08 : (r.chance(0.3) ? 0x08 : 0x00)));
  add(t0 - 790 * MS,
      gauges(npc.entity,
             {{0, static_cast<uint64_t>(npc.max_hp)}, {7, static_cast<uint64_t>(npc.max_hp)}}, {}));

  // Buffs on the own character.
  struct Buff {
    int64_t instance, abnormal, caster;
    std::optional<int64_t> skill;
    // Zero in either field means nothing is due, which is how the untimed and the never-ending
    // buff stay out of the renewal and expiry checks.
    int64_t renew_at, end_at;
    uint8_t kind;
  };
  std::vector<Buff> buffs;
  const PlayerSpec* chanter = nullptr;
  for (const auto& p : ps)
    if (p.cls == 18) chanter = &p;
  for (int n = 0; n < 4; ++n) {
    // The counter belongs to the Script, so instances stay distinct across several fights. It
    // starts at 20000 or more, which leaves 0 free to mark a buff as already removed.
    Buff b{++instance_,
           1000001 + r.range(0, 19),
           chanter && n % 2 ? chanter->entity : self.entity,
           std::nullopt,
           0,
           0,
           static_cast<uint8_t>(r.chance(0.3) ? 7 : r.range(1, 6))};
    if (r.chance(0.5)) b.skill = class_skill(r, chanter && n % 2 ? 18 : self.cls);
    BuffApplied e{self.entity,  b.instance, b.abnormal, std::nullopt,
                  std::nullopt, b.caster,   b.skill,    false};
    BuffWire w;
    w.ignored1 = static_cast<uint8_t>(r.range(0, 255));
    for (auto& x : w.tail) x = static_cast<uint8_t>(r.range(0, 255));
    int64_t len = 0;
    if (n == 0) {  // untimed
      w.untimed = -r.range(1, 5000);
      w.untimed_end = r.range(0, 1 << 30);
    } else if (n == 1) {  // never ends
      e.length_ms = 3600000;
      e.end_ms = BUFF_NEVER_END;
    } else {
      len = r.range(15, 60) * 1000;
      e.length_ms = len;
      e.end_ms = static_cast<int64_t>(server_ms(t0)) + len;
      // Renewal comes at half the length. With 20 s the buff is renewed at 10 s and, counted from
      // there, ends at 30 s.
      b.renew_at = t0 + len * MS / 2;
      b.end_at = t0 + len * MS;
    }
    buffs.push_back(b);
    add(t0, buff(e, w));
  }

  struct Dot {
    int64_t actor, target, skill;
    uint8_t effect;
    int64_t amount;
    int ticks;
    int64_t next;
  };
  std::vector<Dot> dots;
  std::vector<int64_t> next(ps.size());
  std::vector<bool> alive(ps.size(), true);
  for (auto& n : next) n = t0 + r.range(0, 900) * MS;
  int64_t hp = npc.max_hp;
  int64_t self_hp = 60000;
  int64_t npc_next = t0 + 1200 * MS;
  int64_t last_gauge = t0;
  int64_t next_state = t0 + 10 * SEC;
  int64_t next_cd = t0 + 5 * SEC;
  bool died_player = false;
  size_t killer = 0;
  int64_t killer_skill = 0;
  bool dead = false;
  std::vector<int64_t> self_skills;
  const int64_t npc_skill = npc.code * 10 + r.range(1, 5);
  // Picks a random living player. After 64 misses it falls back to index 0, which is always alive
  // because the scripted death starts its search at index 1.
  auto live_player = [&]() -> size_t {
    for (int tries = 0; tries < 64; ++tries) {
      const auto i = static_cast<size_t>(r.range(0, static_cast<int64_t>(ps.size()) - 1));
      if (alive[i]) return i;
    }
    return 0;
  };
  auto power = [&] { return r.range(8000, 120000); };

  int64_t t = t0;
  // The step is added once more after the killing blow, so after a kill t is 50 ms past it and the
  // closing messages land behind the hit.
  for (; t < t0 + plan.max_ns && !dead; t += 50 * MS) {
    bool hurt = false;
    for (size_t i = 0; i < ps.size() && !dead; ++i) {
      if (!alive[i] || next[i] > t) continue;
      const PlayerSpec& p = ps[i];
      const int64_t gap = r.range(800, 1500) * MS;
      // The undivided gap is kept in whole numbers at pace 1. At pace 10 a gap of 800 ms becomes
      // 80 ms, and the attack falls on the next step, 100 ms later.
      next[i] =
          t + (plan.pace == 1.0 ? gap : static_cast<int64_t>(static_cast<double>(gap) / plan.pace));
      if (healer(p.cls) && r.chance(0.45)) {
        const size_t to = live_player();
        const int64_t skill = p.cls == 17 ? (r.chance(0.5) ? 17010000 : 17030000) : 18010000;
        Hit h;
        h.actor = p.entity;
        h.target = ps[to].entity;
        h.skill = skill;
        h.crit = r.chance(0.2);
        // A critical heal is half as large again: 4000 becomes 6000.
        h.damage = r.range(2000, 9000) * (h.crit ? 3 : 2) / 2;
        h.power = power();
        add(t, hit(h, layout(r, false, plan.unclean)));
        if (ps[to].self) self_hp = std::min<int64_t>(60000, self_hp + h.damage);
        // A heal over time shares the list with the damage effects. Its ticks are only sent; they
        // do not raise self_hp.
        if (r.chance(0.35)) {
          const bool cleric = p.cls == 17;
          dots.push_back({p.entity, ps[to].entity, cleric ? 17020000 : 18010000,
                          static_cast<uint8_t>(cleric ? 1 : (r.chance(0.5) ? 9 : 11)),
                          r.range(800, 2500), 4, t + 2 * SEC});
        }
        if (p.self)
          add(t, cast({p.entity, skill, r.range(3, 12) * 1000}, static_cast<uint8_t>(r.range(0, 3)),
                      static_cast<uint8_t>(r.range(0, 3))));
        continue;
      }
      const int64_t skill = class_skill(r, p.cls);
      if (p.self) {
        add(t, cast({p.entity, skill, r.range(2, 30) * 1000}, static_cast<uint8_t>(r.range(0, 3)),
                    static_cast<uint8_t>(r.range(0, 3))));
        // Only skills used here can appear in a later cooldown update.
        self_skills.push_back(skill);
      }
      const int n = r.chance(0.2) ? static_cast<int>(r.range(2, 3)) : 1;
      // One use can land up to three hits, but none after the one that kills.
      for (int k = 0; k < n && !dead; ++k) {
        Hit h;
        h.actor = p.entity;
        h.target = npc.entity;
        h.skill = skill;
        h.crit = r.chance(0.25);
        h.back = r.chance(0.2);
        h.perfect = r.chance(0.05);
        h.double_ = r.chance(0.04);
        // Evaluated left to right in whole numbers: class 11 with a roll of 110 gives 5200 * 110 /
        // 100 = 5720, and a critical hit makes that 5720 * 18 / 10 = 10296.
        h.damage = base_damage(p.cls) * r.range(70, 130) / 100 * (h.crit ? 18 : 10) / 10;
        if (p.self && plan.self_boost != 1.0)
          h.damage = std::llround(static_cast<double>(h.damage) * plan.self_boost);
        h.power = power();
        // Back, perfect and double need the flags block. A critical hit alone does not force it,
        // and some hits carry the block with none of the three set.
        const bool flags = h.back || h.perfect || h.double_ || r.chance(0.3);
        HitWire w = layout(r, flags, plan.unclean);
        if (w.sw & 0x20) h.extra = extra_values(r);
        add(t, hit(h, w));
        hp -= h.damage;
        hurt = true;
        killer = i;
        killer_skill = skill;
        if (hp <= 0) dead = true;
      }
      // Four ticks, 2 s apart, the first 2 s from now. New effects are added before the loop below
      // starts, so its iterator stays valid.
      if (!dead && dotter(p.cls) && r.chance(0.25))
        dots.push_back({p.entity, npc.entity, dot_skill(p.cls),
                        static_cast<uint8_t>(r.chance(0.5) ? 2 : 10),
                        base_damage(p.cls) * r.range(20, 45) / 100, 4, t + 2 * SEC});
    }
    // Stops as soon as the NPC dies, so effects still running send nothing more.
    for (auto it = dots.begin(); it != dots.end() && !dead;) {
      if (it->next > t) {
        ++it;
        continue;
      }
      add(t, periodic({it->actor, it->target, it->skill, it->amount, false}, it->effect,
                      static_cast<uint32_t>(r.range(0, 99))));
      if (it->target == npc.entity) {
        hp -= it->amount;
        hurt = true;
        if (hp <= 0) {
          dead = true;
          // The effect stores an entity, while the kill message needs the player's index for name
          // and server. The killer can be a player who died earlier, since effects outlive their
          // caster.
          for (size_t i = 0; i < ps.size(); ++i)
            if (ps[i].entity == it->actor) killer = i;
          killer_skill = it->skill;
        }
      }
      it->next += 2 * SEC;
      if (--it->ticks == 0)
        it = dots.erase(it);
      else
        ++it;
    }
    if (!dead && t >= npc_next) {
      npc_next = t + r.range(1500, 2500) * MS;
      const size_t v = live_player();
      Hit h;
      h.actor = npc.entity;
      h.target = ps[v].entity;
      h.skill = npc_skill;
      h.damage = r.range(1500, 6000) * (npc.boss ? 2 : 1);
      h.block = r.chance(0.1);
      h.parry = !h.block && r.chance(0.1);
      h.front = r.chance(0.5);
      h.power = power();
      add(t, hit(h, layout(r, true, plan.unclean)));
      if (ps[v].self) {
        // The own character never drops below 1, so no death message is owed for it.
        self_hp = std::max<int64_t>(1, self_hp - h.damage);
        if (r.chance(0.5))
          add(t, gauges(self.entity, {{0, static_cast<uint64_t>(self_hp)}}, {}));
        else
          add(t, gauges(self.entity, {}, {{0, static_cast<uint64_t>(self_hp)}, {7, 60000}}));
      }
    }
    // Happens at most once. The victim is the first living player after index 0 who is not a
    // healer; with no such player nothing is sent. Clearing alive stops both further attacks and
    // being picked as a target.
    if (plan.player_death_after && !died_player && t >= t0 + plan.player_death_after) {
      for (size_t i = 1; i < ps.size(); ++i) {
        if (!healer(ps[i].cls) && alive[i]) {
          alive[i] = false;
          died_player = true;
          // The killing blow, so the death has a recap.
          Hit blow;
          blow.actor = npc.entity;
          blow.target = ps[i].entity;
          blow.skill = npc_skill;
          blow.damage = 9000;
          blow.crit = true;
          blow.power = 5000;
          add(t, hit(blow, layout(r, true, plan.unclean)));
          add(t, death(ps[i].entity));
          break;
        }
      }
    }
    // Gauges go out at most every 500 ms, except that the final blow always gets one.
    if (hurt && (t - last_gauge >= 500 * MS || dead)) {
      // The last hit usually takes hp below zero, and without the clamp the unsigned conversion
      // would turn that into an enormous value.
      const auto left = static_cast<uint64_t>(std::max<int64_t>(hp, 0));
      if (npc.boss && r.chance(0.5))
        add(t, gauges(npc.entity, {}, {{0, left}}));
      else
        add(t, gauges(npc.entity, {{0, left}}, {}));
      last_gauge = t;
    }
    if (t >= next_state) {
      next_state += 10 * SEC;
      add(t, self_state(self.entity, {{3, r.range(1000, 9000)}, {40, r.range(-100, 100)}}));
    }
    if (t >= next_cd && !self_skills.empty()) {
      next_cd += r.range(4, 9) * SEC;
      std::vector<std::pair<int64_t, int64_t>> items;
      const int n = static_cast<int>(r.range(1, 3));
      for (int k = 0; k < n; ++k) items.emplace_back(r.pick(self_skills), r.range(0, 8000));
      add(t, cd_update(items));
    }
    for (auto& b : buffs) {
      if (b.renew_at && t >= b.renew_at) {
        // Each timed buff is renewed once. end_at - t0 still holds the original length here, so it
        // has to be read before end_at moves; moving it also keeps the expiry check below from
        // firing.
        b.renew_at = 0;
        const int64_t len = (b.end_at - t0) / MS;
        b.end_at = t + len * MS;
        add(t, buff({self.entity, b.instance, b.abnormal, len,
                     static_cast<int64_t>(server_ms(t)) + len, b.caster, b.skill, true}));
      }
      if (b.end_at && t >= b.end_at) {
        b.end_at = 0;
        add(t, buff_removed(self.entity, {b.instance}, {b.kind}));
        // Marks the buff as gone, so the final clean-up does not remove it a second time.
        b.instance = 0;
      }
    }
  }
  // A fight that runs out of time leaves the NPC alive and sends neither death nor kill.
  if (dead) {
    const PlayerSpec& k = ps[killer];
    add(t, gauges(npc.entity, {{0, 0}}, {}));
    add(t, death(npc.entity));
    add(t, kill({npc.entity, k.entity, killer_skill, k.server, k.name}));
  }
  std::vector<int64_t> left;
  // Runs parallel to left: entry i is the kind of instance i.
  std::vector<uint8_t> kinds;
  for (const auto& b : buffs) {
    if (!b.instance) continue;
    left.push_back(b.instance);
    kinds.push_back(b.kind);
  }
  if (!left.empty()) add(t + SEC, buff_removed(self.entity, left, kinds));
  return t + SEC;
}

// per_sec must be positive and leave a step of at least 1 ns, since the loop advances by it. Times
// are rounded down to the 50 ms grid counted from `from`: 130 ms after it becomes 100 ms, so
// chatter shares bursts with other messages on that grid.
void Script::chatter(int64_t from, int64_t to, double per_sec, size_t min_len, size_t max_len) {
  static const uint16_t ops[] = {0x0738, 0x1238, 0x0636, 0x1036, 0x0140, 0x0556, 0x0961, 0x028A};
  const int64_t step = static_cast<int64_t>(static_cast<double>(SEC) / per_sec);
  for (int64_t t = from; t < to; t += step) {
    std::vector<uint8_t> payload(static_cast<size_t>(
        r_.range(static_cast<int64_t>(min_len), static_cast<int64_t>(max_len))));
    for (auto& b : payload) b = static_cast<uint8_t>(r_.next());
    // Lands on a 50 ms step, with the rest of the server's writes.
    add(from + (t - from) / (50 * MS) * 50 * MS, other(ops[r_.range(0, 7)], std::move(payload)));
  }
}

// The messages are built first and then stamped t, t + step and so on; with a step of 0 they form
// a single burst.
int64_t Script::decoys(int64_t t, int64_t step, const std::vector<PlayerSpec>& ps, int64_t npc) {
  const int64_t a = ps.front().entity, b = ps.size() > 1 ? ps[1].entity : a + 1;
  std::vector<Message> d;
  Hit h;
  h.actor = a;
  h.target = npc;
  h.skill = 11010000;
  h.damage = 5000;
  h.power = 5000;
  auto with = [&](auto f) {
    Hit x = h;
    f(x);
    return x;
  };
  // Each copy differs from the base hit in one field, so a decoder that accepts one shows which
  // limit it missed.
  d.push_back(hit(with([](Hit& x) { x.damage = 0; }), {}));
  d.push_back(hit(with([](Hit& x) { x.damage = MAX_DAMAGE + 1; }), {}));
  d.push_back(hit(with([](Hit& x) { x.power = 999; }), {}));
  d.push_back(hit(with([](Hit& x) { x.power = 200001; }), {}));
  d.push_back(hit(with([](Hit& x) { x.skill = 0; }), {}));
  d.push_back(hit(with([](Hit& x) { x.skill = 300000000; }), {}));
  // Lacks bit 0x04, which the layouts used in fights all have.
  HitWire no4;
  no4.sw = 0x03;
  d.push_back(hit(h, no4));
  {
    // An extra count larger than what is left.
    Bytes p;
    p.varint(npc).varint(0x24).varint(0).varint(a).u32(11010000).u8(0).varint(1);
    p.u32(0).u32(7).varint(5000).varint(5000).varint(40).u8(1);
    d.push_back(other(OP_HIT, std::move(p.b)));
  }
  d.push_back(periodic({a, a, 15050000, 900}, 2));
  d.push_back(periodic({b, npc, 15050000, 900}, 3));
  d.push_back(periodic({b, npc, 15050000, 0}, 10));
  d.push_back(spawn({npc + 7, 2200004, 1000, 1000}, 0, 3, 1));
  d.push_back(spawn({npc + 8, 2200004, 1000, 1000}, 0x08, 2, 0));
  d.push_back(death(npc, 5));
  BuffWire tail13;
  tail13.tail.assign(13, 0);
  d.push_back(buff({a, 77, 1000003, 5000, 1, a, std::nullopt, false}, tail13));
  BuffWire marker0;
  marker0.marker = 0;
  d.push_back(buff({a, 78, 1000003, 5000, 1, a, std::nullopt, false}, marker0));
  d.push_back(stat_sheet({{1, 5}}, 1));
  d.push_back(stat_sheet({}));
  d.push_back(cd_update({}));
  d.push_back(ping(1, 2, 0x0101));
  d.push_back(tick(5, 7));
  d.push_back(tick(5, 9));
  d.push_back(gauges(npc, {{0, 100}}, {}, 0x04));
  d.push_back(gauges(npc, {{3, 100}}, {}));
  d.push_back(map_load(0));
  d.push_back(map_load(10000000));
  d.push_back(zone_change(5));
  d.push_back(player(0, "Ghost", false, std::nullopt));
  d.push_back(other(OP_PLAYER, {0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0xC3, 0x28, 0x41}));
  for (auto& m : d) {
    // event is set on a message that is expected to decode. Throwing here keeps a decoy from
    // quietly entering the ground truth when a builder's rules change.
    if (m.event) throw std::logic_error("a decoy would decode");
    add(t, std::move(m));
    t += step;
  }
  return t;
}

// The opcodes share their low byte and vary the high one, from 0x0110 to 0x0810: a draw of 3 gives
// 0x0410. All frames carry the same time.
void Script::unknown_run(int64_t t, int n) {
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> payload(static_cast<size_t>(r_.range(3, 30)));
    for (auto& b : payload) b = static_cast<uint8_t>(r_.next());
    add(t, other(0x0110 + static_cast<uint16_t>(r_.range(0, 7) << 8), std::move(payload)));
  }
}

// Stability matters because messages of one step keep the order in which they were added, such as
// gauge, death and kill. The list is moved out, so this is the last call on a finished script.
std::vector<Timed> Script::take() {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const Timed& a, const Timed& b) { return a.t < b.t; });
  return std::move(items_);
}

namespace {

// A bundle of the messages [a, b) of a burst, maybe with a nested bundle inside.
BundleSpec bundle_of(std::vector<Timed>& burst, size_t a, size_t b, Rng& r, const Packing& p,
                     int depth) {
  BundleSpec shape;
  shape.marker = r.chance(p.marked) ? static_cast<uint8_t>(r.range(0xF0, 0xFE)) : 0;
  // With both left at b the loop never meets na and the bundle has no nested part.
  size_t na = b, nb = b;
  if (depth < 4 && b - a >= 3 && r.chance(p.nested)) {
    // The nested part starts after the first message and holds at least one. For a = 0 and b = 5,
    // na is 1 to 3; with na = 2, nb is 3 to 5.
    na = a + 1 + static_cast<size_t>(r.range(0, static_cast<int64_t>(b - a) - 3));
    nb = na + 1 + static_cast<size_t>(r.range(0, static_cast<int64_t>(b - na) - 1));
  }
  for (size_t i = a; i < b;) {
    if (i == na) {
      shape.nodes.push_back({bundle_of(burst, na, nb, r, p, depth + 1)});
      i = nb;
    } else {
      // Messages are moved out of the burst, so each index may be visited once; the nested call
      // takes na to nb and i skips past them.
      shape.nodes.push_back({std::move(burst[i].m)});
      ++i;
    }
    if (r.chance(p.filler)) shape.nodes.push_back({Filler{static_cast<size_t>(r.range(1, 3))}});
  }
  return shape;
}

// An estimate with 8 bytes allowed for framing, used only to limit bundle size.
size_t frame_size(const Message& m) { return m.payload.size() + 8; }

}  // namespace

// Items must already be in time order, because a burst is found as a run of equal neighbouring
// times.
std::vector<Piece> pack(std::vector<Timed> items, Rng& r, const Packing& p) {
  std::vector<Piece> out;
  auto filler = [&](int64_t t) {
    if (!out.empty() && r.chance(p.filler))
      out.push_back({t, {}, static_cast<size_t>(r.range(1, 4))});
  };
  // The stream opens with a plain frame so that the splitter finds its first pair at once.
  if (!items.empty()) out.push_back({items[0].t, plain_frame(items[0].m), 0});
  for (size_t i = out.size(); i < items.size();) {
    size_t j = i;
    while (j < items.size() && items[j].t == items[i].t) ++j;
    const int64_t t = items[i].t;
    if (j - i >= 2 && r.chance(p.bundle)) {
      // Bundles stay well below the splitter's stall limit.
      for (size_t a = i; a < j;) {
        // The first message is taken whatever its size, so the loop always advances. Three
        // payloads of 4000 bytes count 4008 each: two make 8016 and are bundled, the third would
        // pass 9000 and goes out alone as a plain frame.
        size_t b = a, bytes = 0;
        while (b < j && (b == a || bytes + frame_size(items[b].m) < 9000))
          bytes += frame_size(items[b++].m);
        if (b - a >= 2) {
          out.push_back({t, bundle_frame(bundle_of(items, a, b, r, p, 1)), 0});
        } else {
          out.push_back({t, plain_frame(items[a].m), 0});
        }
        filler(t);
        a = b;
      }
    } else {
      for (size_t k = i; k < j; ++k) {
        out.push_back({t, plain_frame(items[k].m), 0});
        filler(t);
      }
    }
    i = j;
  }
  return out;
}

}  // namespace vantrel::synth
