#pragma once
// Encoders for the game's server messages: each writes the payload of one frame in the exact
// wire layout and says which event a correct decoder makes of it (nothing when the message is
// built to fail the decoder's acceptance tests, as the decoys are).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/events.hpp"

namespace vantrel::synth {

struct Message {
  uint16_t opcode = 0;
  std::vector<uint8_t> payload;
  std::optional<Event> event;
};

// Layout choices of a hit that the event does not show.
struct HitWire {
  uint64_t sw = 0x04;  // switch word: k = sw & 0x0F; k & 4 must be set
  enum class End { CLEAN, SHORT, WRONG_BYTE, BIG_SEQ };
  End end = End::CLEAN;
  uint32_t seq = 7;              // the sequence value; only its low byte counts unless BIG_SEQ
  uint8_t hit_type = 1;          // anything but 3 for a hit that is not critical
  uint64_t ignored1 = 0;         // the varint after the switch word
  int ignored1_width = 0;        // above its minimal width: written with continuation bytes
  uint8_t ignored2 = 0;          // the byte after the skill
  uint64_t ignored3 = 0;         // the varint inside the flags block
  uint32_t block4 = 0;           // the 4 bytes present when k & 1
  uint32_t always4 = 0;          // the 4 bytes always present
  uint8_t byte20 = 0;            // present when (sw & 0x1F) == 20
  std::vector<uint8_t> trailer;  // more bytes after the end
};

// `h.clean` is ignored: the end chosen in `w` decides it. Fields the layout cannot carry (flags
// without k & 2, extra without sw & 0x20) come out cleared in the event.
Message hit(Hit h, const HitWire& w);

// effect: 2 or 10 damage, 1, 9 or 11 heal (p.heal is taken from it); raw skill =
// skill * 100 + remainder.
Message periodic(Periodic p, uint8_t effect, uint32_t remainder = 0);

Message spawn(const Spawn& s, uint8_t flags = 0, uint8_t marker1 = 2, uint8_t marker2 = 1);
Message death(int64_t entity, uint64_t second = 0);

// The name bytes go out as given; the event carries them only when they are 1 to 24 letters or
// digits. `server` absent: the own-character message ends before the server id.
Message player(int64_t entity, const std::string& name, bool self, std::optional<uint16_t> server,
               uint8_t name_flags = 0x01, uint32_t ignored4 = 0);

Message self_state(int64_t entity, const StatRows& rows, bool broken_rows = false);
Message stat_sheet(const StatRows& rows, uint16_t lead = 0);

struct BuffWire {
  uint8_t marker = 1;    // 2A 38 only
  uint8_t flags = 0;     // 0x02 is set by the encoder when the buff names a skill
  int64_t untimed = -1;  // the length sent when the buff has none
  int64_t untimed_end = 0;
  uint8_t ignored1 = 0;
  uint8_t ignored2 = 0;
  std::vector<uint8_t> tail = std::vector<uint8_t>(12, 0);  // must be exactly 12 bytes
};
Message buff(BuffApplied b, const BuffWire& w = {});

// kinds[i] goes with instances[i]; kind & 7 == 7 adds a varint and 8 bytes.
Message buff_removed(int64_t entity, const std::vector<int64_t>& instances,
                     const std::vector<uint8_t>& kinds);

Message cast(const Cast& c, uint8_t mask = 0, uint8_t target_mask = 0);
Message cd_update(const std::vector<std::pair<int64_t, int64_t>>& items);
Message ping(int64_t client_sent, uint64_t server_ms, uint16_t lead = 0, size_t extra = 0);
Message tick(uint64_t server_ms, size_t length = 8);

// (gauge id, value) lists: the first goes out with u32 values (mask 0x01), the second with u64
// values (mask 0x02). Extra mask bits go out as given.
Message gauges(int64_t entity, const std::vector<std::pair<uint8_t, uint64_t>>& narrow,
               const std::vector<std::pair<uint8_t, uint64_t>>& wide, uint8_t extra_mask = 0);

Message kill(const Kill& k);

// Layout choices of the field boss map that the event does not show.
struct BossMapWire {
  // Entries (by index) with one spare byte between the world id (or an up entry's 12 bytes) and
  // the time; the byte is never 00, so the reading at the first position cannot pass.
  std::vector<size_t> spare;
  uint8_t spare_byte = 0xA5;
  std::vector<uint8_t> up_bytes = std::vector<uint8_t>(12, 0x5C);  // must be exactly 12 bytes
  std::vector<uint8_t> trailer;                                    // after the last entry
  // Written as the entry count instead of the number of entries (a short or empty list).
  std::optional<uint64_t> count;
};
// The event is the map itself when the decoder's rules let it through: 1 to 200 entries, every
// time 0 or in [1700000000000, 2200000000000], every entry after the first with a world id in
// [1000, 10000000), the header and map id in their 16 and 32 bits.
Message boss_map(const BossMap& m, const BossMapWire& w = {});
Message map_load(int64_t map_id, uint32_t lead = 0);
Message zone_change(uint64_t first = 0);

// A frame of a message this program does not decode.
Message other(uint16_t opcode, std::vector<uint8_t> payload);

// The name rule of the player message, for the names this synthesizer writes: ASCII, Latin-1
// and Latin Extended-A letters, Hangul syllables and ASCII digits count; anything else does not.
bool valid_player_name(const std::string& name);

}  // namespace vantrel::synth
