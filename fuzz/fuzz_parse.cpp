// An opcode and a payload into parse: no crash, and every event survives the JSON round trip.
//
// Input: a selector byte (below 0xC0: one of the decoded opcodes; else the next two bytes are
// the opcode), then the payload.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/bytes.hpp"
#include "protocol/event_json.hpp"
#include "protocol/game.hpp"
#include "shell/json.hpp"

namespace {

constexpr uint16_t OPCODES[] = {
    vantrel::OP_TICK,      vantrel::OP_GAUGES,      vantrel::OP_MAP_LOAD,    vantrel::OP_KILL,
    vantrel::OP_BUFF_ADD,  vantrel::OP_BUFF_CHANGE, vantrel::OP_BUFF_REMOVE, vantrel::OP_CAST,
    vantrel::OP_CD_UPDATE, vantrel::OP_PING,        vantrel::OP_ZONE,        vantrel::OP_BOSS_MAP,
    vantrel::OP_HIT,       vantrel::OP_DOT,         vantrel::OP_SPAWN,       vantrel::OP_DEATH,
    vantrel::OP_SELF,      vantrel::OP_PLAYER,      vantrel::OP_SELF_STATE,  vantrel::OP_STATS,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  if (size < 1) return 0;
  uint16_t op;
  size_t skip;
  if (data[0] < 0xC0) {
    op = OPCODES[data[0] % std::size(OPCODES)];
    skip = 1;
  } else {
    if (size < 3) return 0;
    op = load_be16(data + 1);
    skip = 3;
  }
  const auto e = parse(op, std::span<const uint8_t>(data + skip, size - skip));
  if (!e) return 0;
  const auto back = event_from_json(Json::parse(event_to_json(*e, 1.5).dump()));
  if (!back || !(*back == *e)) std::abort();
  return 0;
}
