#include "protocol/lz4block.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/bytes.hpp"

namespace vantrel {
namespace {

// Room past the plain bytes for the 8- and 16-byte wide copies, which may write up to 15 bytes
// beyond the end of a literal run or match.
constexpr size_t SLACK = 64;

// The block format: a token whose high nibble is the literal length and low nibble the match
// length less MIN_MATCH, a nibble of RUN_MASK continued by bytes while they are LEN_MORE, and a
// 2-byte little-endian match offset.
constexpr unsigned RUN_MASK = 15;
constexpr unsigned TOKEN_LIT_SHIFT = 4;
constexpr size_t MIN_MATCH = 4;
constexpr unsigned LEN_MORE = 255;
constexpr size_t OFFSET_BYTES = 2;

enum class Err { NONE, LIT_LEN, LIT_OVER, OFF_HALF, OFF_BAD, MATCH_LEN, TOO_LONG, SIZE };

struct Result {
  Err err = Err::NONE;
  size_t out_len = 0;  // for SIZE: the output length reached
};

inline void copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
inline void copy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }

// A pattern of period `off` < 8 repeats with any multiple of its period; the smallest multiple
// of at least 8 lets the rest of the match be copied 8 bytes at a time.
constexpr uint8_t WIDE_PERIOD[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Copies an already validated match of `mlen` bytes from `off` bytes back. May write up to 15
// bytes past the match.
inline void copy_match(uint8_t* op, size_t off, size_t mlen) {
  uint8_t* const mend = op + mlen;
  const uint8_t* m = op - off;
  if (off >= 16) {
    do {
      copy16(op, m);
      op += 16;
      m += 16;
    } while (op < mend);
  } else if (off >= 8) {
    do {
      copy8(op, m);
      op += 8;
      m += 8;
    } while (op < mend);
  } else if (off == 1) {
    std::memset(op, *m, mlen);
  } else {
    const size_t period = WIDE_PERIOD[off];
    const size_t first = std::min(period, mlen);
    for (size_t i = 0; i < first; ++i) op[i] = m[i];
    if (mlen > period) {
      op += first;
      m = op - period;
      do {
        copy8(op, m);
        op += 8;
        m += 8;
      } while (op < mend);
    }
  }
}

// The output has already run past the declared size with the literals of the current sequence:
// the result is an error whatever follows; only which one is left to find out.
Result overrun(const uint8_t* ip, const uint8_t* iend, unsigned token, size_t out_len) {
  if (ip == iend) return {Err::SIZE, out_len};
  if (iend - ip < ptrdiff_t(OFFSET_BYTES)) return {Err::OFF_HALF};
  const size_t off = load_le16(ip);
  ip += OFFSET_BYTES;
  if (off == 0 || off > out_len) return {Err::OFF_BAD};
  if ((token & RUN_MASK) == RUN_MASK) {
    unsigned b;
    do {
      if (ip >= iend) return {Err::MATCH_LEN};
      b = *ip++;
    } while (b == LEN_MORE);
  }
  return {Err::TOO_LONG};
}

// `dst` holds at least limit + SLACK bytes; `limit` is the declared size, or less when the block
// cannot produce that much (at most LZ4_MAX_RATIO output bytes per input byte).
Result decode(const uint8_t* src, size_t n, uint8_t* dst, size_t limit, size_t size) {
  const uint8_t* ip = src;
  const uint8_t* const iend = src + n;
  uint8_t* op = dst;
  uint8_t* const oend = dst + limit;

  while (ip < iend) {
    const unsigned token = *ip++;
    size_t lit = token >> TOKEN_LIT_SHIFT;
    size_t off;
    size_t mlen;

    if (lit != RUN_MASK && (token & RUN_MASK) != RUN_MASK && iend - ip >= 16 && oend - op >= 32) {
      // Short sequence well inside both ends: no length extensions, no end of block, and the
      // literals and the match (at most 14 + 18 bytes) cannot pass the declared size.
      copy16(op, ip);
      op += lit;
      ip += lit;
      off = load_le16(ip);
      ip += OFFSET_BYTES;
      mlen = (token & RUN_MASK) + MIN_MATCH;
      if (off >= 8 && off <= size_t(op - dst)) {
        const uint8_t* m = op - off;
        copy8(op, m);
        copy8(op + 8, m + 8);
        copy8(op + 16, m + 16);
        op += mlen;
        continue;
      }
      if (off == 0 || off > size_t(op - dst)) return {Err::OFF_BAD};
    } else {
      if (lit == RUN_MASK) {
        unsigned b;
        do {
          if (ip >= iend) return {Err::LIT_LEN};
          b = *ip++;
          lit += b;
        } while (b == LEN_MORE);
      }
      if (lit > size_t(iend - ip)) return {Err::LIT_OVER};
      if (lit > size_t(oend - op)) return overrun(ip + lit, iend, token, size_t(op - dst) + lit);
      if (lit <= 16 && iend - ip >= 16) {
        copy16(op, ip);
      } else {
        std::memcpy(op, ip, lit);
      }
      op += lit;
      ip += lit;
      if (ip == iend) break;
      if (iend - ip < ptrdiff_t(OFFSET_BYTES)) return {Err::OFF_HALF};
      off = load_le16(ip);
      ip += OFFSET_BYTES;
      if (off == 0 || off > size_t(op - dst)) return {Err::OFF_BAD};
      mlen = (token & RUN_MASK) + MIN_MATCH;
      if (mlen == RUN_MASK + MIN_MATCH) {
        unsigned b;
        do {
          if (ip >= iend) return {Err::MATCH_LEN};
          b = *ip++;
          mlen += b;
        } while (b == LEN_MORE);
      }
      if (mlen > size_t(oend - op)) return {Err::TOO_LONG};
    }
    copy_match(op, off, mlen);
    op += mlen;
  }

  const size_t out_len = size_t(op - dst);
  if (out_len != size) return {Err::SIZE, out_len};
  return {Err::NONE, out_len};
}

std::string error_text(const Result& r, size_t size) {
  switch (r.err) {
    case Err::LIT_LEN:
      return "literal uzunlugu yarim";
    case Err::LIT_OVER:
      return "literal tasti";
    case Err::OFF_HALF:
      return "ofset yarim";
    case Err::OFF_BAD:
      return "gecersiz ofset";
    case Err::MATCH_LEN:
      return "eslesme uzunlugu yarim";
    case Err::TOO_LONG:
      return "beklenenden uzun";
    case Err::SIZE:
      return fmt::format("boyut tutmadi: {} != {}", r.out_len, size);
    case Err::NONE:
      break;
  }
  return {};
}

}  // namespace

bool decompress_keep(std::span<const uint8_t> block, size_t size, std::vector<uint8_t>& out,
                     std::string* error) {
  // A larger declared size than the block can yield is never reached and needs no storage.
  size_t limit = size;
  if (block.size() <= std::numeric_limits<size_t>::max() / LZ4_MAX_RATIO) {
    limit = std::min(size, block.size() * LZ4_MAX_RATIO);
  }
  if (out.size() < limit + SLACK) out.resize(limit + SLACK);
  const Result r = decode(block.data(), block.size(), out.data(), limit, size);
  if (r.err == Err::NONE) return true;
  if (error) *error = error_text(r, size);
  return false;
}

void decompress_into(std::span<const uint8_t> block, size_t size, std::vector<uint8_t>& out) {
  std::string error;
  if (!decompress_keep(block, size, out, &error)) throw LZ4Error(error);
  out.resize(size);
}

std::vector<uint8_t> decompress(std::span<const uint8_t> block, size_t size) {
  std::vector<uint8_t> out;
  decompress_into(block, size, out);
  return out;
}

}  // namespace vantrel
