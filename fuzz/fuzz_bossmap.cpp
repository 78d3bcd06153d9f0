// A field boss map body into parse_boss_map: no crash, and every map it accepts keeps the rules
// (1 to 200 entries, times 0 or in range, the following entries' world ids plausible), survives
// the JSON round trip, and decodes the same again when written anew by the synthesizer.
//
// Input: the body after the two opcode bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/bossmap.hpp"
#include "protocol/event_json.hpp"
#include "shell/json.hpp"
#include "synth/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  const auto m = parse_boss_map(std::span<const uint8_t>(data, size));
  if (!m) return 0;
  if (m->bosses.empty() || m->bosses.size() > MAX_BOSS_ENTRIES) std::abort();
  if (m->header != (data[0] | data[1] << 8)) std::abort();
  for (size_t i = 0; i < m->bosses.size(); ++i) {
    const BossOnMap& b = m->bosses[i];
    if (b.time_ms != 0 && (b.time_ms < MIN_EPOCH_MS || b.time_ms > MAX_EPOCH_MS)) std::abort();
    if (i > 0 &&
        (b.world_id < int64_t(MIN_NEXT_WORLD_ID) || b.world_id >= int64_t(MAX_NEXT_WORLD_ID)))
      std::abort();
  }
  const Event e = *m;
  const auto back = event_from_json(Json::parse(event_to_json(e, 1.5).dump()));
  if (!back || !(*back == e)) std::abort();
  const synth::Message again = synth::boss_map(*m);
  if (!again.event || !(*again.event == e) || parse_boss_map(again.payload) != m) std::abort();
  return 0;
}
