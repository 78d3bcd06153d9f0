/*
 * Turns messages, filler and nested bundles into length-prefixed frames and, in the same pass,
 * records what a splitter should report for them. For a bundle, encode writes the inner nodes into
 * a plain buffer, bundle_body compresses it behind a header, and top_of_body adds the length.
 * Expectations collect in one TopFrame passed down the recursion, where null means that bytes are
 * still written but nothing is expected from them.
 */
#include "synth/framing.hpp"

#include <lz4.h>

#include <stdexcept>

#include "protocol/wire.hpp"
#include "synth/bytes.hpp"

namespace vantrel::synth {

namespace {

std::vector<uint8_t> lz4(std::span<const uint8_t> plain) {
  // With room for LZ4's worst case, incompressible input still fits.
  std::vector<uint8_t> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                     reinterpret_cast<char*>(out.data()),
                                     static_cast<int>(plain.size()), static_cast<int>(out.size()));
  if (n <= 0) throw std::logic_error("lz4 compression failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<uint8_t> body_of(const Message& m) {
  Bytes b;
  // The opcode goes high byte first, unlike the little-endian fields: 0x1234 is sent as 12 34.
  b.u8(m.opcode >> 8).u8(m.opcode & 0xFF).raw(m.payload);
  return std::move(b.b);
}

std::vector<uint8_t> bundle_body(std::span<const uint8_t> plain, uint8_t marker,
                                 uint32_t size_delta) {
  Bytes b;
  if (marker) b.u8(marker);
  const auto block = lz4(plain);
  // Keeps the plain size within 255 times the block, so a 10-byte block may stand for at most 2550
  // bytes.
  if (plain.size() > 255 * block.size()) throw std::logic_error("bundle compresses too well");
  // size_delta changes only the declared size; the block itself stays intact.
  b.u8(0xFF).u8(0xFF).u32(plain.size() + size_delta).raw(block);
  return std::move(b.b);
}

// Writes the frames of `nodes` into `plain`. They are handled at `depth` when their bundle is
// unwrapped; what comes out of them is added to `top` (null: nothing comes out).
void encode(const std::vector<Node>& nodes, int depth, std::vector<uint8_t>& plain, TopFrame* top) {
  for (const auto& n : nodes) {
    if (const auto* f = std::get_if<Filler>(&n.v)) {
      plain.insert(plain.end(), f->count, 0);
    } else if (const auto* m = std::get_if<Message>(&n.v)) {
      const auto fr = frame_of_body(body_of(*m));
      plain.insert(plain.end(), fr.begin(), fr.end());
      if (top) top->seen.push_back({m->opcode, m->payload.size(), true, m->event});
    } else {
      const auto& nb = std::get<BundleSpec>(n.v);
      // Once a bundle stays closed, null is passed down, so nothing nested in it is counted or
      // reported either.
      const bool opens = top && depth < MAX_DEPTH;
      if (opens) ++top->bundles;
      std::vector<uint8_t> inner;
      encode(nb.nodes, depth + 1, inner, opens ? top : nullptr);
      // Kept in a variable because an unopened marked bundle is reported by its size: the first
      // two bytes, such as F3 FF, act as the opcode and the rest as payload.
      const auto body = bundle_body(inner, nb.marker, 0);
      const auto fr = frame_of_body(body);
      plain.insert(plain.end(), fr.begin(), fr.end());
      // Too deep to unwrap: a marked bundle falls back to an ordinary frame, a plain one vanishes.
      if (top && !opens && nb.marker)
        top->seen.push_back(
            {static_cast<uint16_t>(nb.marker << 8 | 0xFF), body.size() - 2, true, std::nullopt});
    }
  }
}

TopFrame top_of_body(std::vector<uint8_t> body) {
  TopFrame t;
  // Must use the same sum as frame_of_body, since the prefix counts 4 more than the body: 123
  // bytes need one length byte, 124 need two.
  t.width = varint_width(body.size() + 4);
  t.bytes = frame_of_body(body);
  return t;
}

}  // namespace

std::vector<uint8_t> frame_of_body(std::span<const uint8_t> body) {
  Bytes b;
  b.varint(body.size() + 4).raw(body);
  return std::move(b.b);
}

TopFrame plain_frame(const Message& m) {
  TopFrame t = top_of_body(body_of(m));
  t.seen.push_back({m.opcode, m.payload.size(), false, m.event});
  return t;
}

TopFrame bundle_frame(const BundleSpec& b) {
  std::vector<uint8_t> plain;
  TopFrame inner;
  // Counts the outer bundle, because encode adds only those nested inside it.
  inner.bundles = 1;
  encode(b.nodes, 1, plain, &inner);
  TopFrame t = top_of_body(bundle_body(plain, b.marker, 0));
  t.seen = std::move(inner.seen);
  t.bundles = inner.bundles;
  return t;
}

TopFrame bundle_size_off_by_one(const BundleSpec& b) {
  std::vector<uint8_t> plain;
  encode(b.nodes, 1, plain, nullptr);
  // The marker is passed as 0 whatever b holds, since a marked bundle that fails would come out as
  // an ordinary frame.
  TopFrame t = top_of_body(bundle_body(plain, 0, 1));
  t.bad_bundles = 1;
  return t;
}

TopFrame marked_bundle_corrupt(uint8_t marker, size_t block_len) {
  // A literal run of 4 bytes, then a match offset of 0: the decoder must refuse it.
  Bytes b;
  // The header takes 7 bytes and the damaged block at least 7 more, so a block_len below 7 does
  // not shorten the body.
  b.u8(marker)
      .u8(0xFF)
      .u8(0xFF)
      .u32(block_len * 4)
      .u8(0x40)
      .raw(std::string_view("\x01\x02\x03\x04", 4));
  b.u16(0);
  while (b.b.size() < 7 + block_len) b.u8(0x5A);
  TopFrame t = top_of_body(std::move(b.b));
  t.bad_bundles = 1;
  // The buffer was moved away, so the body size is taken back from the finished frame. A block_len
  // of 20 gives a body of 27 and a reported payload of 25.
  const size_t body = t.bytes.size() - static_cast<size_t>(t.width);
  t.seen.push_back({static_cast<uint16_t>(marker << 8 | 0xFF), body - 2, false, std::nullopt});
  return t;
}

}  // namespace vantrel::synth
