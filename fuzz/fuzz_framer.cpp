// A byte stream into one Framer, cut into chunks and interrupted by losses as the input says:
// no crash, no hang, bounded buffer, counters that only grow.
//
// Input: a sequence of records, each a control byte then data. Control 00-EF feeds the next
// (control + 1) bytes; F0-FD feeds (control - EF) * 256 bytes; FE calls lose(); FF feeds
// everything that is left.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/wire.hpp"

namespace {

bool grew(const vantrel::Stats& a, const vantrel::Stats& b) {
  return b.frames >= a.frames && b.bundles >= a.bundles && b.bad_bundles >= a.bad_bundles &&
         b.resyncs >= a.resyncs && b.gaps >= a.gaps && b.skipped >= a.skipped &&
         b.envelopes >= a.envelopes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  uint64_t touched = 0;
  Framer fr([&touched](uint16_t op, std::span<const uint8_t> payload, bool bundle) {
    // Read every byte so that out-of-bounds spans are caught.
    for (uint8_t b : payload) touched += b;
    touched += op + bundle;
  });
  uint64_t losses = 0;
  size_t i = 0;
  while (i < size) {
    const uint8_t c = data[i++];
    const Stats before = fr.stats();
    if (c == 0xFE) {
      fr.lose();
      ++losses;
    } else {
      size_t n = c <= 0xEF ? size_t(c) + 1 : c <= 0xFD ? size_t(c - 0xEF) * 256 : size - i;
      if (n > size - i) n = size - i;
      fr.feed(std::span<const uint8_t>(data + i, n));
      i += n;
    }
    if (!grew(before, fr.stats()) || fr.buffered() > MAX_BUFFER) std::abort();
  }
  if (fr.stats().gaps != losses) std::abort();
  return int(touched & 0);
}
