#pragma once
// The frame layer: length-prefixed frames, LZ4 bundles (plain, marked, nested), filler, and what
// the pipeline's frame tap sees of each top-level frame.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "synth/messages.hpp"

namespace vantrel::synth {

// One frame as the frame tap reports it.
struct Seen {
  uint16_t opcode = 0;
  size_t length = 0;  // payload bytes
  bool bundle = false;
  std::optional<Event> event;
};

// One top-level frame of the stream and everything a correct splitter gets out of it.
struct TopFrame {
  std::vector<uint8_t> bytes;  // length varint and body
  int width = 0;               // width of the length varint
  std::vector<Seen> seen;
  int bundles = 0;
  int bad_bundles = 0;
};

struct Filler {
  size_t count = 1;
};
struct Node;
struct BundleSpec {
  std::vector<Node> nodes;
  uint8_t marker = 0;  // 0: plain bundle; F0..FE: marked
};
struct Node {
  std::variant<Message, Filler, BundleSpec> v;
};

// varint(body length + 4), then the body.
std::vector<uint8_t> frame_of_body(std::span<const uint8_t> body);
TopFrame plain_frame(const Message& m);
TopFrame bundle_frame(const BundleSpec& b);

// Damaged bundles. The declared plain size is one more than the block gives: one bad bundle,
// nothing emitted.
TopFrame bundle_size_off_by_one(const BundleSpec& b);
// A marked bundle whose block is corrupt: one bad bundle, then the frame itself comes out as an
// ordinary frame with the opcode MM FF.
TopFrame marked_bundle_corrupt(uint8_t marker, size_t block_len);

}  // namespace vantrel::synth
