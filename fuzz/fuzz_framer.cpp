// A byte stream into one Framer, cut into chunks and interrupted by losses as the input says,
// then the same stream into a fresh Framer with each stretch between losses in one piece: no
// crash, no hang, bounded buffer, counters that only grow, and the same frames and counters
// both ways.
//
// Input: a sequence of records, each a control byte then data. Control 00-EF feeds the next
// (control + 1) bytes; F0-FC feeds (control - EF) * 256 bytes; FD V N feeds (N + 1) * 1024 bytes
// of value V, so that long frames, filler runs and full search windows need no long input; FE
// calls lose(); FF feeds everything that is left.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/wire.hpp"

namespace {

bool grew(const vantrel::Stats& a, const vantrel::Stats& b) {
  return b.frames >= a.frames && b.bundles >= a.bundles && b.bad_bundles >= a.bad_bundles &&
         b.resyncs >= a.resyncs && b.gaps >= a.gaps && b.skipped >= a.skipped &&
         b.envelopes >= a.envelopes;
}

// The frames in order, folded into one number; every payload byte is read, so that
// out-of-bounds spans are caught.
struct Digest {
  uint64_t h = 14695981039346656037ull;
  void add(uint64_t v) { h = (h ^ v) * 1099511628211ull; }
};

vantrel::FrameSink into(Digest& d) {
  return [&d](uint16_t op, std::span<const uint8_t> payload, bool bundle) {
    d.add(op);
    d.add(bundle);
    d.add(payload.size());
    for (uint8_t b : payload) d.add(b);
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  Digest cut_digest, whole_digest;
  Framer cut(into(cut_digest));
  Framer whole(into(whole_digest));
  std::vector<uint8_t> stretch, fill;
  auto feed_whole = [&] {
    whole.feed(stretch);
    stretch.clear();
  };
  uint64_t losses = 0;
  size_t i = 0;
  while (i < size) {
    const uint8_t c = data[i++];
    const Stats before = cut.stats();
    if (c == 0xFE) {
      cut.lose();
      feed_whole();
      whole.lose();
      ++losses;
    } else {
      std::span<const uint8_t> piece;
      if (c == 0xFD) {
        if (size - i < 2) break;
        fill.assign(size_t(data[i + 1] + 1) * 1024, data[i]);
        i += 2;
        piece = fill;
      } else {
        size_t n = c <= 0xEF ? size_t(c) + 1 : c <= 0xFC ? size_t(c - 0xEF) * 256 : size - i;
        if (n > size - i) n = size - i;
        piece = std::span<const uint8_t>(data + i, n);
        i += n;
      }
      cut.feed(piece);
      stretch.insert(stretch.end(), piece.begin(), piece.end());
    }
    if (!grew(before, cut.stats()) || cut.buffered() > MAX_BUFFER) std::abort();
  }
  feed_whole();
  if (cut.stats().gaps != losses) std::abort();
  if (!(cut.stats() == whole.stats()) || cut_digest.h != whole_digest.h) std::abort();
  if (cut.buffered() != whole.buffered() || cut.aligned() != whole.aligned()) std::abort();
  return 0;
}
