#pragma once
// From top-level frames to TCP packets: the server's byte stream of one connection (optionally
// cut into length envelopes), its segments with transport faults, the packets of both
// directions, and the analysis of what a correct pipeline gets out of the finished capture.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire.hpp"
#include "synth/framing.hpp"
#include "synth/packet.hpp"
#include "synth/rng.hpp"

namespace vantrel::synth {

// One top-level frame (or filler run) written at a time.
struct Piece {
  int64_t t_ns = 0;
  TopFrame frame;
  size_t filler = 0;  // a run of 00 bytes when frame.bytes is empty
};

struct Wire {
  struct Top {
    size_t off = 0;   // first byte, in wire offsets
    size_t last = 0;  // last byte, in wire offsets
    int width = 0;
    int64_t t_ns = 0;  // when it was written
  };
  std::vector<uint8_t> bytes;
  std::vector<Top> tops;
  std::vector<TopFrame> frames;                   // parallel to tops
  std::vector<std::pair<size_t, int64_t>> ready;  // (end offset, time), ascending
  std::vector<uint32_t> envelopes;                // envelope body lengths; empty: plain stream
};

Wire make_wire(std::vector<Piece> pieces);
// Cuts the stream into envelopes at points unrelated to the frames. The first two are short so
// that the first segment shows three envelope headers.
void wrap_envelopes(Wire& w, Rng& r);
// Envelopes of the given body lengths, which add up to the stream's length.
void wrap_envelopes(Wire& w, const std::vector<uint32_t>& lens);

struct Seg {
  size_t off = 0;
  size_t len = 0;
  int64_t t_ns = 0;
};

struct SegPolicy {
  size_t mss = 1448;
  double hold = 0.15;          // chance that a write's tail waits for the next write
  int64_t spacing_ns = 12000;  // between segments of one burst
};

std::vector<Seg> cut_segments(const Wire& w, Rng& r, const SegPolicy& p);
// One segment per envelope of an enveloped stream, sent once its last byte is written.
std::vector<Seg> envelope_segments(const Wire& w, int64_t spacing_ns = 12000);

// Transport faults on a connection's server segments (indices into `s`).
void fault_retransmit(std::vector<Seg>& s, size_t i, size_t after);  // a copy goes after s[after]
void fault_overlap(std::vector<Seg>& s, size_t i, size_t back);      // s[i] starts `back` early
void fault_reorder(std::vector<Seg>& s, size_t i);                   // s[i] and s[i+1] swap
void fault_hole(std::vector<Seg>& s, size_t i);                      // s[i] is never seen

struct Conn {
  Endpoint server, client;
  uint32_t server_isn = 0, client_isn = 0;
  bool handshake = false;  // client SYN, server SYN-ACK, client ACK first
  enum class End { NONE, FIN, RST };
  End end = End::NONE;
  bool game = true;  // false: a web connection (server port 443)
  bool ts_option = false;
  bool ip_option_every = false;  // an IP option on every 50th server packet
  Wire wire;
  std::vector<Seg> segs;  // server data segments in sending order
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> requests;  // client payloads
  int ack_every = 2;  // a client ACK after every n server segments; 0: none
  int64_t start_ns = 0;
  int64_t end_ns = 0;
};

struct Packet {
  int64_t t_ns = 0;
  std::vector<uint8_t> data;  // from the IP header on
  uint16_t ethertype = 0x0800;
  int conn = -1;  // -1: noise
  bool s2c = false;
  bool tcp = false;  // IPv4 TCP
  uint16_t sport = 0;
  size_t off = 0, len = 0;  // payload range in the direction's stream
  bool syn = false, end = false;
};

std::vector<Packet> packets_of(const Conn& c, int index);
// Appends and keeps the list ordered by time (stable).
void merge(std::vector<Packet>& all, std::vector<Packet> more);

// A client request of `n` payload bytes that can never be taken for a game frame.
std::vector<uint8_t> client_request(Rng& r, size_t n);

struct Analysis {
  bool certain = true;  // false: a realignment could not be predicted exactly
  std::string why;
  std::vector<std::vector<long>> emitted;  // [conn][top]: index of the emitting packet, -1 lost
  uint64_t packets = 0;
  Stats stats;
  // Stream bytes lost before the splitter, as the pipeline counts them (no scenario leaves a
  // flow idle long enough to be forgotten).
  uint64_t missing = 0;  // holes given up
  uint64_t reset = 0;    // waiting when a SYN restarted the flow
  uint64_t ended = 0;    // waiting when FIN or RST ended it
};

Analysis analyze(const std::vector<Packet>& file, const std::vector<Conn>& conns);

}  // namespace vantrel::synth
