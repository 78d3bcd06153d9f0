#pragma once
// Named scenarios: scripted fights turned into captures with the real wire forms, and the
// ground truth of what a correct pipeline gets out of them.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/json_fwd.hpp"
#include "synth/capture_file.hpp"
#include "synth/session.hpp"

namespace vantrel::synth {

struct PlayerSpec {
  int64_t entity = 0;
  std::string name;
  int cls = 11;  // skill code / 1000000
  uint16_t server = 0;
  bool self = false;
};

// A transport fault or condition put into a capture, for the ground truth.
struct FaultNote {
  std::string kind;
  int conn = -1;
  uint32_t seq = 0;  // sequence number of the segment concerned
  size_t len = 0;    // its payload bytes
  int64_t t_ns = 0;
  std::string note;
};

struct Capture {
  std::string scenario;
  uint64_t seed = 0;
  std::vector<Conn> conns;
  std::vector<Packet> packets;  // file order
  Analysis analysis;
  std::vector<PlayerSpec> players;
  std::vector<FaultNote> faults;
  // "big": `packets` is one cycle, written `repeat` times, each `cycle_ns` later and with the
  // sequence numbers moved on by the cycle's stream lengths.
  uint64_t repeat = 1;
  int64_t cycle_ns = 0;
};

struct ScenarioInfo {
  const char* name;
  const char* about;
};
const std::vector<ScenarioInfo>& scenario_list();

// Throws std::invalid_argument for an unknown name. `size_mb` and `density` are used by "big"
// only: at density d the players attack d times as often and the undecoded chatter is d times
// rarer (1: a calm raid, 10: a busy one, eight times the events per megabyte).
Capture build_scenario(const std::string& name, uint64_t seed, double size_mb = 0,
                       double density = 1);

void write_capture(const Capture& c, const std::string& path, const FileFormat& f);
std::vector<uint8_t> capture_bytes(const Capture& c, const FileFormat& f);

Json truth_json(const Capture& c, const FileFormat& f);

// "OPCODE PAYLOAD_LENGTH BUNDLE", the line a frame dump prints.
std::string frame_line(const Seen& s);

}  // namespace vantrel::synth
