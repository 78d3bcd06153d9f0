#pragma once
// Serving a scenario live: the server's byte stream of one game connection, written to a real
// TCP connection in the order and at the pace the capture shows it.

#include <cstdint>
#include <string>
#include <vector>

#include "synth/scenario.hpp"

namespace vantrel::synth {

struct Chunk {
  int64_t t_ns = 0;
  std::vector<uint8_t> bytes;
};

// The stream of the `index`-th game connection as the writes that first put each byte on the
// wire: retransmitted and overlapping bytes are sent once, a reordered or lost segment's bytes
// go with the first later segment that reaches past them (TCP delivers them in order anyway).
// Concatenated, the chunks are exactly the connection's stream. Empty when there is no such
// connection.
std::vector<Chunk> server_chunks(const Capture& c, size_t index = 0);

// `vantrel-synth serve SCENARIO --listen ADDR:PORT [--seed N] [--fast] [--conn N] [--wait S]`.
int serve_main(int argc, char** argv);

}  // namespace vantrel::synth
