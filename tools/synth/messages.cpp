/*
 * Each encoder writes a payload field by field into a Bytes buffer and, from the same arguments,
 * works out the event a decoder should read back. Event structs taken by value are edited on the
 * way, so that a field the bytes cannot carry is cleared in the event too. A final set of range
 * and marker checks decides whether the event is attached; the payload goes out in either case,
 * which is how decoys are made. Bytes and event have to change together, or the ground truth stops
 * matching the capture.
 */
#include "synth/messages.hpp"

#include <algorithm>

#include "protocol/game.hpp"
#include "synth/bytes.hpp"

namespace vantrel::synth {

namespace {

// Moves the buffer out of b, so the caller's Bytes is spent afterwards.
Message make(uint16_t op, Bytes&& b, std::optional<Event> e) {
  return Message{op, std::move(b.b), std::move(e)};
}

// Code points of a UTF-8 string; nothing when it is not valid UTF-8.
std::optional<std::vector<uint32_t>> code_points(const std::string& s) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    // n is the number of continuation bytes the lead byte calls for; cp starts with the lead's own
    // payload bits.
    int n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Leads 0xC0 and 0xC1 are left out of this range because they could only encode values below
      // 0x80 in two bytes.
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    // The last continuation byte sits at i + n and must be inside the string: with i = 2, n = 2
    // and four bytes, index 4 is past the end, so the text is refused.
    if (n > 0 && i + static_cast<size_t>(n) >= s.size()) return std::nullopt;
    for (int k = 1; k <= n; ++k) {
      const auto d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, values past 0x10FFFF and surrogates. E0 80 80, for example, decodes
    // to 0, which three bytes may not carry.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    out.push_back(cp);
    i += static_cast<size_t>(n) + 1;
  }
  return out;
}

bool letter_or_digit(uint32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // 0xD7 and 0xF7 are the multiplication and division signs, the two non-letters in this stretch
  // of Latin-1.
  if (c >= 0xC0 && c <= 0xFF) return c != 0xD7 && c != 0xF7;
  if (c >= 0x100 && c <= 0x17F) return true;
  return c >= 0xAC00 && c <= 0xD7A3;
}

void rows_to(Bytes& b, const StatRows& rows) {
  b.varint(rows.size());
  for (const auto& [id, value] : rows) b.u16(static_cast<uint64_t>(id)).i32(value);
}

}  // namespace

bool valid_player_name(const std::string& name) {
  const auto cps = code_points(name);
  // The limit counts code points, not bytes: 24 Hangul syllables take 72 bytes and still pass.
  if (!cps || cps->empty() || cps->size() > 24) return false;
  for (uint32_t c : *cps)
    if (!letter_or_digit(c)) return false;
  return true;
}

// h is a copy that gets corrected while the bytes are written, so the event returned at the end
// describes the payload and not the caller's request.
Message hit(Hit h, const HitWire& w) {
  const uint64_t k = w.sw & 0x0F;
  Bytes b;
  b.varint(static_cast<uint64_t>(h.target)).varint(w.sw);
  // A width above 1 pads the varint with continuation bytes, which tests that a decoder reads the
  // encoding and does not assume the shortest form.
  if (w.ignored1_width > 1)
    b.varint_wide(w.ignored1, w.ignored1_width);
  else
    b.varint(w.ignored1);
  b.varint(static_cast<uint64_t>(h.actor)).u32(static_cast<uint64_t>(h.skill)).u8(w.ignored2);
  // Type 3 is what marks a critical hit, so a critical forces it and a non-critical hit that asks
  // for 3 is sent as 1.
  uint8_t type = w.hit_type;
  if (h.crit)
    type = 3;
  else if (type == 3)
    type = 1;
  b.varint(type);
  if (k & 0x02) {
    uint8_t flags = (h.block ? 0x01 : 0) | (h.parry ? 0x02 : 0) | (h.perfect ? 0x04 : 0) |
                    (h.double_ ? 0x08 : 0);
    b.u8(flags).varint(w.ignored3).u8(h.back ? 1 : h.front ? 2 : 0);
  } else {
    // Without the 0x02 block none of these flags is on the wire, so the event must not claim them.
    h.block = h.parry = h.perfect = h.double_ = h.back = h.front = false;
  }
  if (k & 0x01) b.u32(w.block4);
  b.u32(w.always4);
  // BIG_SEQ lifts the value to at least 256, so the single closing byte can never equal it: seq 7
  // becomes 256 and closes with 0. The other endings keep the value within one byte, where the two
  // can match.
  const uint32_t seq =
      w.end == HitWire::End::BIG_SEQ ? std::max<uint32_t>(w.seq, 256) : w.seq & 0xFF;
  b.u32(seq).varint(static_cast<uint64_t>(h.power)).varint(static_cast<uint64_t>(h.damage));
  // Tests five bits while k has four: sw 0x34 gives 0x14 = 20 and sends the byte, and its 0x20 bit
  // asks for the extra list as well.
  if ((w.sw & 0x1F) == 20) b.u8(w.byte20);
  if (w.sw & 0x20) {
    b.varint(h.extra.size());
    for (int64_t x : h.extra) b.varint(static_cast<uint64_t>(x));
  } else {
    h.extra.clear();
  }
  // Only the sequence byte followed by a zero counts as clean. The other endings still yield an
  // event, with clean set to false.
  switch (w.end) {
    case HitWire::End::CLEAN:
      b.u8(seq).u8(0);
      h.clean = true;
      break;
    case HitWire::End::SHORT:
      b.u8(seq);
      h.clean = false;
      break;
    case HitWire::End::WRONG_BYTE:
      b.u8(seq).u8(1);
      h.clean = false;
      break;
    case HitWire::End::BIG_SEQ:
      b.u8(seq & 0xFF).u8(0);
      h.clean = false;
      break;
  }
  b.raw(w.trailer);
  // These are the decoder's acceptance limits as the synthesizer expects them. The trailer and the
  // kind of ending play no part in the decision.
  const bool ok = (k & 0x04) && h.target > 0 && h.actor > 0 && h.damage > 0 &&
                  h.damage <= MAX_DAMAGE && h.skill >= 1 && h.skill <= 299999999 &&
                  h.power >= 1000 && h.power <= 200000;
  return make(OP_HIT, std::move(b), ok ? std::optional<Event>(h) : std::nullopt);
}

Message periodic(Periodic p, uint8_t effect, uint32_t remainder) {
  Bytes b;
  // The wire holds skill and remainder in one number: skill 11080000 with remainder 5 goes out as
  // 1108000005.
  const uint64_t raw = static_cast<uint64_t>(p.skill) * 100 + remainder;
  b.varint(static_cast<uint64_t>(p.target)).u8(effect).varint(static_cast<uint64_t>(p.actor));
  b.varint(0).u32(raw).varint(static_cast<uint64_t>(p.amount));
  const bool heal = effect == 1 || effect == 9 || effect == 11;
  const bool dmg = effect == 2 || effect == 10;
  p.heal = heal;
  // Read back from the 32 bits actually sent, so a skill above 42949672, whose product no longer
  // fits, appears in the event as a decoder would see it.
  p.skill = static_cast<int64_t>((raw & 0xFFFFFFFFu) / 100);
  // Damage whose actor is also its target yields no event, while a heal on oneself does. An effect
  // outside both groups is sent but yields nothing.
  const bool ok = p.target > 0 && p.actor > 0 && (heal || dmg) && p.amount > 0 &&
                  p.amount <= MAX_DAMAGE && !(dmg && p.actor == p.target);
  return make(OP_DOT, std::move(b), ok ? std::optional<Event>(p) : std::nullopt);
}

Message spawn(const Spawn& s, uint8_t flags, uint8_t marker1, uint8_t marker2) {
  Bytes b;
  b.varint(static_cast<uint64_t>(s.entity)).u16(0x0101).varint(3).u32(static_cast<uint64_t>(s.npc));
  b.u8(flags).u8(marker1).fill(18, 0x11);
  // Flag 0x08 inserts 12 bytes before the second marker, so a decoder that ignores the flag reads
  // marker2 and the health values from the wrong place.
  if (flags & 0x08) b.fill(12, 0x22);
  b.u8(marker2).varint(static_cast<uint64_t>(s.hp)).varint(static_cast<uint64_t>(s.max_hp));
  const bool ok = s.entity > 0 && marker1 == 2 && marker2 == 1;
  return make(OP_SPAWN, std::move(b), ok ? std::optional<Event>(s) : std::nullopt);
}

Message death(int64_t entity, uint64_t second) {
  Bytes b;
  b.varint(static_cast<uint64_t>(entity)).varint(second);
  const bool ok = entity > 0 && second == 0;
  return make(OP_DEATH, std::move(b), ok ? std::optional<Event>(Death{entity}) : std::nullopt);
}

Message player(int64_t entity, const std::string& name, bool self, std::optional<uint16_t> server,
               uint8_t name_flags, uint32_t ignored4) {
  Bytes b;
  b.varint(static_cast<uint64_t>(entity)).u32(ignored4).u8(name_flags);
  PlayerInfo p{entity, "", self, 0};
  bool utf8_ok = true;
  if (name_flags & 0x01) {
    b.name(name);
    // Broken UTF-8 drops the whole event. Valid UTF-8 that breaks the name rule, such as a name
    // with a space, keeps the event but leaves its name empty.
    utf8_ok = name.empty() || code_points(name).has_value();
    if (valid_player_name(name)) p.name = name;
  }
  // The server id follows only when the own name was accepted. An id outside 1000 to 2999 is still
  // written, and the event then keeps server 0.
  if (self && !p.name.empty() && server) {
    b.u16(*server);
    if (*server >= 1000 && *server < 3000) p.server = *server;
  }
  const bool ok = entity > 0 && utf8_ok;
  return make(self ? OP_SELF : OP_PLAYER, std::move(b),
              ok ? std::optional<Event>(p) : std::nullopt);
}

Message self_state(int64_t entity, const StatRows& rows, bool broken_rows) {
  Bytes b;
  b.varint(static_cast<uint64_t>(entity));
  SelfHint h{entity, rows};
  if (broken_rows) {
    // A row count that promises more rows than there are bytes.
    b.varint(rows.size() + 3);
    for (const auto& [id, value] : rows) b.u16(static_cast<uint64_t>(id)).i32(value);
    // The entity is still readable in front of the broken rows, so the event survives with an
    // empty row list.
    h.rows.clear();
  } else {
    rows_to(b, rows);
  }
  return make(OP_SELF_STATE, std::move(b), entity > 0 ? std::optional<Event>(h) : std::nullopt);
}

Message stat_sheet(const StatRows& rows, uint16_t lead) {
  Bytes b;
  b.u16(lead);
  rows_to(b, rows);
  const bool ok = lead == 0 && !rows.empty();
  return make(OP_STATS, std::move(b), ok ? std::optional<Event>(StatSheet{rows}) : std::nullopt);
}

Message buff(BuffApplied e, const BuffWire& w) {
  Bytes b;
  const uint16_t op = e.changed ? OP_BUFF_CHANGE : OP_BUFF_ADD;
  b.varint(static_cast<uint64_t>(e.entity));
  if (!e.changed) b.u8(w.marker);
  // Bit 0x02 announces the skill field further on, so it follows e.skill and never the caller's
  // flags; a mismatch would shift the fields behind it.
  uint8_t flags = w.flags & ~0x02;
  if (e.skill) flags |= 0x02;
  b.u8(flags).varint(static_cast<uint64_t>(e.instance)).u32(static_cast<uint64_t>(e.abnormal));
  if (e.length_ms && *e.length_ms >= 0) {
    b.i64(*e.length_ms).i64(e.end_ms ? *e.end_ms : BUFF_NEVER_END);
    // The never-ending value is a marker on the wire and not a time, so the event shows it as no
    // end at all.
    if (e.end_ms && *e.end_ms == BUFF_NEVER_END) e.end_ms.reset();
  } else {
    // A negative length is what says untimed, so a caller's value of 0 or more is replaced by -1;
    // otherwise the buff would read as timed.
    b.i64(w.untimed < 0 ? w.untimed : -1).i64(w.untimed_end);
    e.length_ms.reset();
    e.end_ms.reset();
  }
  b.varint(static_cast<uint64_t>(e.caster)).u8(w.ignored1);
  if (e.skill) b.u32(static_cast<uint64_t>(*e.skill));
  b.u8(w.ignored2).raw(w.tail);
  // A changed buff is sent without the marker byte, so the marker is tested only for added ones.
  const bool ok = e.entity > 0 && (e.changed || w.marker == 1) && w.tail.size() == 12;
  return make(op, std::move(b), ok ? std::optional<Event>(e) : std::nullopt);
}

Message buff_removed(int64_t entity, const std::vector<int64_t>& instances,
                     const std::vector<uint8_t>& kinds) {
  Bytes b;
  b.varint(static_cast<uint64_t>(entity)).u8(instances.size());
  for (size_t i = 0; i < instances.size(); ++i) {
    // kinds may be shorter than instances; the remaining entries get kind 1, which carries no
    // extra bytes.
    const uint8_t kind = i < kinds.size() ? kinds[i] : 1;
    b.u8(kind).varint(static_cast<uint64_t>(instances[i])).u8(0);
    if ((kind & 0x07) == 7) b.varint(300).fill(8, 0x33);
  }
  return make(OP_BUFF_REMOVE, std::move(b),
              entity > 0 ? std::optional<Event>(BuffRemoved{entity, instances}) : std::nullopt);
}

// Bits in both masks switch optional fields of 1, 4 and 12 bytes and a varint on or off. The
// cooldown comes last, so a decoder reaches it only if it sized each of them correctly.
Message cast(const Cast& c, uint8_t mask, uint8_t target_mask) {
  Bytes b;
  b.varint(static_cast<uint64_t>(c.actor)).u8(mask).u32(static_cast<uint64_t>(c.skill)).u8(0);
  if (mask & 0x01) b.u8(0x44);
  b.u8(target_mask).varint(1234);
  if (target_mask & 0x01) b.u32(0x55667788);
  b.fill(4, 0x01);
  if (target_mask & 0x02) b.fill(12, 0x02);
  b.varint(77).u8(5);
  if (mask & 0x02) b.varint(20000);
  b.varint(static_cast<uint64_t>(c.cooldown_ms));
  return make(OP_CAST, std::move(b), c.actor > 0 ? std::optional<Event>(c) : std::nullopt);
}

Message cd_update(const std::vector<std::pair<int64_t, int64_t>>& items) {
  Bytes b;
  b.u8(items.size());
  for (const auto& [skill, ms] : items)
    b.u32(static_cast<uint64_t>(skill)).varint(static_cast<uint64_t>(ms));
  return make(OP_CD_UPDATE, std::move(b),
              items.empty() ? std::nullopt : std::optional<Event>(CooldownUpdate{items}));
}

Message ping(int64_t client_sent, uint64_t server_ms, uint16_t lead, size_t extra) {
  Bytes b;
  b.u16(lead).i64(client_sent).u64(server_ms).fill(extra, 0x09);
  return make(OP_PING, std::move(b),
              lead == 0 ? std::optional<Event>(Ping{client_sent, server_ms}) : std::nullopt);
}

Message tick(uint64_t server_ms, size_t length) {
  Bytes b;
  b.u64(server_ms);
  // Cuts or zero-pads the payload to the requested length; any length but 8 makes it a decoy
  // without an event.
  b.b.resize(length, 0);
  return make(OP_TICK, std::move(b),
              length == 8 ? std::optional<Event>(Tick{server_ms}) : std::nullopt);
}

Message gauges(int64_t entity, const std::vector<std::pair<uint8_t, uint64_t>>& narrow,
               const std::vector<std::pair<uint8_t, uint64_t>>& wide, uint8_t extra_mask) {
  Bytes b;
  // The bits for the two lists follow from whether they hold anything. An extra bit beyond 0x03
  // goes out with no data behind it and costs the message its event.
  const uint8_t mask = (narrow.empty() ? 0 : 0x01) | (wide.empty() ? 0 : 0x02) | extra_mask;
  b.varint(static_cast<uint64_t>(entity)).u8(mask);
  Gauges g{entity, std::nullopt, std::nullopt};
  // Only the two health gauges reach the event. The wide list is handled last, so its value wins
  // if both lists name the same gauge.
  auto note = [&](uint8_t id, int64_t v) {
    if (id == GAUGE_HP) g.hp = v;
    if (id == GAUGE_MAX_HP) g.max_hp = v;
  };
  if (mask & 0x01) {
    b.u8(narrow.size());
    for (const auto& [id, v] : narrow) {
      b.u8(id).u32(v);
      // Masked to the 32 bits the narrow form sends, so the event matches the bytes even for a
      // larger input.
      note(id, static_cast<int64_t>(v & 0xFFFFFFFFu));
    }
  }
  if (mask & 0x02) {
    b.u8(wide.size());
    for (const auto& [id, v] : wide) {
      b.u8(id).u64(v);
      note(id, static_cast<int64_t>(v));
    }
  }
  const bool ok = (mask & ~0x03) == 0 && entity > 0 && (g.hp || g.max_hp);
  return make(OP_GAUGES, std::move(b), ok ? std::optional<Event>(g) : std::nullopt);
}

Message kill(const Kill& k) {
  Bytes b;
  b.varint(static_cast<uint64_t>(k.entity)).u32(static_cast<uint64_t>(k.skill));
  b.varint(static_cast<uint64_t>(k.actor)).u16(static_cast<uint64_t>(k.server)).name(k.name);
  // Only broken UTF-8 rejects the name here; an empty one is accepted, and the letters-and-digits
  // rule of player() does not apply.
  const bool ok = k.entity > 0 && (k.name.empty() || code_points(k.name).has_value());
  return make(OP_KILL, std::move(b), ok ? std::optional<Event>(k) : std::nullopt);
}

Message boss_map(const BossMap& m, const BossMapWire& w) {
  constexpr int64_t LOWEST_TIME = 1700000000000LL, HIGHEST_TIME = 2200000000000LL;
  // An override changes only the count on the wire. All entries are still written, and the
  // mismatch makes ok false.
  const uint64_t count = w.count.value_or(m.bosses.size());
  Bytes b;
  b.u16(static_cast<uint64_t>(m.header)).u32(static_cast<uint64_t>(m.map_id)).varint(count);
  bool ok = count == m.bosses.size() && count >= 1 && count <= 200 && m.header >= 0 &&
            m.header <= 0xFFFF && m.map_id >= 0 && m.map_id <= 0xFFFFFFFFLL &&
            w.up_bytes.size() == 12 && (w.spare.empty() || w.spare_byte != 0);
  for (size_t i = 0; i < m.bosses.size(); ++i) {
    const BossOnMap& e = m.bosses[i];
    b.u8(e.up ? 1 : 0).varint(static_cast<uint64_t>(e.world_id));
    if (e.up) b.raw(w.up_bytes);
    // The spare byte lands between id and time, so a decoder that reads the time straight after
    // the id gets it shifted by one byte.
    if (std::find(w.spare.begin(), w.spare.end(), i) != w.spare.end()) b.u8(w.spare_byte);
    b.u64(static_cast<uint64_t>(e.time_ms));
    ok &= e.time_ms == 0 || (e.time_ms >= LOWEST_TIME && e.time_ms <= HIGHEST_TIME);
    ok &= e.world_id >= 0 && e.world_id < (int64_t(1) << 42);
    // The first entry is exempt from the narrow id range and only has to meet the 42-bit bound
    // above.
    if (i > 0) ok &= e.world_id >= 1000 && e.world_id < 10000000;
  }
  b.raw(w.trailer);
  return make(OP_BOSS_MAP, std::move(b), ok ? std::optional<Event>(m) : std::nullopt);
}

Message map_load(int64_t map_id, uint32_t lead) {
  Bytes b;
  b.u32(lead).u32(static_cast<uint64_t>(map_id));
  // lead has no say here: it is written as given and any value still yields the event.
  const bool ok = map_id > 0 && map_id < 10000000;
  return make(OP_MAP_LOAD, std::move(b), ok ? std::optional<Event>(MapLoad{map_id}) : std::nullopt);
}

Message zone_change(uint64_t first) {
  Bytes b;
  b.varint(first).u8(0x01);
  return make(OP_ZONE, std::move(b),
              first == 0 ? std::optional<Event>(ZoneChange{}) : std::nullopt);
}

Message other(uint16_t opcode, std::vector<uint8_t> payload) {
  return Message{opcode, std::move(payload), std::nullopt};
}

}  // namespace vantrel::synth
