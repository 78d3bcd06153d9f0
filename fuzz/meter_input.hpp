#pragma once
// The record kinds of fuzz_meter's input, shared with the seed writer. A record is a kind byte
// (taken modulo KINDS) and the fields listed, read in this order; a field that runs past the end
// of the input reads as 0.
//
// Field forms: E entity (byte below F8: entity 1 + byte % 32, else u32 + 1); S skill (byte below
// 64: a class skill, 64..95: a heal skill, 96..159: an NPC skill, 160..249: a skill of no class,
// else u32); N NPC code (byte below F0: one of the sample codes, bosses at 10..14, else u32);
// A name (byte: one of a small table of names); numbers little-endian.

#include <cstdint>

namespace vantrel::fuzzing {

enum Kind : uint8_t {
  HIT = 0,            // E target, E actor, S skill, u24 damage, u8 flags, u8 power, u8 switch,
                      // u8 end (+ u16 extras); kinds 1 and 2 are hits too
  DOT = 3,            // E target, E actor, S skill, u24 amount, u8 effect; kind 4 too
  SPAWN = 5,          // E entity, N npc, u24 hp, u24 max_hp, u8 flags
  DEATH = 6,          // E entity
  PLAYER = 7,         // E entity, A name, u8 flags (1 own, 2 no name), u8 server
  KILL = 8,           // E entity, E actor, S skill, u8 server, A name
  MAP_LOAD = 9,       // u8 map (F0..FF: u24 map)
  ZONE = 10,          // no fields
  SELF_STATE = 11,    // E entity, u8 rows (u8 id, u32 value each)
  STATS = 12,         // u8 rows (u8 id, u32 value each)
  BUFF = 13,          // E entity, u16 instance, u8 abnormal, u8 flags, [u32 length], [u32 end],
                      // E caster, [S skill]
  BUFF_REMOVED = 14,  // E entity, u8 count (u16 instance, u8 kind each)
  CAST = 15,          // E actor, S skill, u24 cooldown, u8 masks
  CD_UPDATE = 16,     // u8 count (S skill, u24 ms each)
  PING = 17,          // u32 client stamp, u32 server ms
  TICK = 18,          // u32 server ms
  GAUGES = 19,        // E entity, u8 flags (1 hp, 2 max), [u24 hp], [u24 max]
  RAW = 20,           // u16 opcode, u8 length, payload: any frame, straight to the decoder
  WAIT = 21,          // u16 hundredths of a second forward
  BACK = 22,          // u8 tenths of a second back
  VIEWS = 23,         // u8 metric, u8 pick: every view of both meters and the hub's state
  RESET = 24,         // no fields
  SET_ME = 25,        // E entity
  HUB_TICK = 26,      // no fields
  KINDS = 28,
};

}  // namespace vantrel::fuzzing
