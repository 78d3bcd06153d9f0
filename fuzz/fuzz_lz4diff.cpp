// LZ4 blocks through the program's decoder, a plain byte-at-a-time reading of the same rules, and
// liblz4's LZ4_decompress_safe. The program's decoder must match the plain reading exactly (bytes
// or error text); liblz4 must give the same bytes or also fail, except in the cases where the two
// rule sets differ on purpose:
//   - a zero match offset is corrupt for the program; liblz4 1.9 takes it and copies bytes it has
//     not written, so its result is not compared then;
//   - liblz4 enforces the format's end-of-block rules (every match starts at least 12 bytes
//     before the end of the output and ends at least 5 bytes before it) and must refuse a block
//     that breaks them; the program does not enforce them (the limits liblz4 puts on the input
//     side follow from these two for a block that decodes);
//   - for an empty output the program takes the empty block or any one token without literals;
//     liblz4 takes only the token 00.
//
// Input: a mode byte. Even: three bytes of declared size (little-endian), then the block. Odd: the
// rest is plain data, compressed by liblz4 and declared with its size moved by (mode >> 1) % 5 - 2.

#include <fmt/format.h>
#include <lz4.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.hpp"
#include "protocol/lz4block.hpp"
#include "protocol/wire.hpp"

namespace {

struct Reading {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> out;
  bool zero_offset = false;    // the error is a zero match offset
  bool end_rules_kept = true;  // every match leaves room for the format's end-of-block rules
};

// The rules of the block format as the program states them, one byte at a time.
Reading read_block(std::span<const uint8_t> in, size_t size) {
  Reading r;
  size_t i = 0;
  auto fail = [&r](std::string text) {
    r.error = std::move(text);
    return r;
  };
  while (i < in.size()) {
    const unsigned token = in[i++];
    size_t lit = token >> 4;
    if (lit == 15) {
      for (;;) {
        if (i >= in.size()) return fail("literal uzunlugu yarim");
        const uint8_t b = in[i++];
        lit += b;
        if (b != 255) break;
      }
    }
    if (lit > in.size() - i) return fail("literal tasti");
    r.out.insert(r.out.end(), in.begin() + i, in.begin() + i + lit);
    i += lit;
    if (i == in.size()) break;
    if (in.size() - i < 2) return fail("ofset yarim");
    const size_t off = vantrel::load_le16(in.data() + i);
    i += 2;
    if (off == 0) {
      r.zero_offset = true;
      return fail("gecersiz ofset");
    }
    if (off > r.out.size()) return fail("gecersiz ofset");
    size_t mlen = (token & 15) + 4;
    if (mlen == 19) {
      for (;;) {
        if (i >= in.size()) return fail("eslesme uzunlugu yarim");
        const uint8_t b = in[i++];
        mlen += b;
        if (b != 255) break;
      }
    }
    if (r.out.size() + mlen > size) return fail("beklenenden uzun");
    if (r.out.size() + 12 > size || r.out.size() + mlen + 5 > size) r.end_rules_kept = false;
    for (size_t k = 0; k < mlen; ++k) r.out.push_back(r.out[r.out.size() - off]);
  }
  if (r.out.size() != size) return fail(fmt::format("boyut tutmadi: {} != {}", r.out.size(), size));
  r.ok = true;
  return r;
}

// One buffer for every run, as the framer keeps one per depth: stale bytes from a longer earlier
// block must never show through.
std::vector<uint8_t> g_keep;
std::vector<char> g_theirs;

void check(std::span<const uint8_t> block, size_t size) {
  const Reading want = read_block(block, size);

  std::string error;
  const bool ok = vantrel::decompress_keep(block, size, g_keep, &error);
  if (ok != want.ok) std::abort();
  if (ok && size > 0 && std::memcmp(g_keep.data(), want.out.data(), size) != 0) std::abort();
  if (!ok && error != want.error) std::abort();
  try {
    if (vantrel::decompress(block, size) != want.out || !want.ok) std::abort();
  } catch (const vantrel::LZ4Error& e) {
    if (want.ok || want.error != e.what()) std::abort();
  }

  // Not cleared between runs: only a zero offset makes liblz4 read bytes it has not written, and
  // its bytes are not compared then.
  if (g_theirs.size() < size + 1) g_theirs.resize(size + 1);
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), g_theirs.data(),
                                      int(block.size()), int(size));
  const bool full = got >= 0 && size_t(got) == size;
  if (want.zero_offset) return;
  if (want.ok && size == 0) {
    // liblz4 takes an empty output from the single token 00 only.
    if (full != (block.size() == 1 && block[0] == 0)) std::abort();
    return;
  }
  if (!want.ok || !want.end_rules_kept) {
    if (full) std::abort();
    return;
  }
  if (!full || std::memcmp(g_theirs.data(), want.out.data(), size) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  if ((mode & 1) == 0) {
    if (size < 4) return 0;
    const size_t declared = vantrel::load_le24(data + 1);
    // The framer never asks for more than this.
    if (declared > vantrel::MAX_PLAIN) return 0;
    check(std::span<const uint8_t>(data + 4, size - 4), declared);
    return 0;
  }
  const int plain_len = int(size - 1);
  std::vector<char> block(size_t(LZ4_compressBound(plain_len)));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(data + 1), block.data(),
                                     plain_len, int(block.size()));
  if (n <= 0) std::abort();
  const long declared = long(plain_len) + long((mode >> 1) % 5) - 2;
  if (declared < 0) return 0;
  check(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(block.data()), size_t(n)),
        size_t(declared));
  return 0;
}
