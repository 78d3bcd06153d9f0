#include "protocol/wire.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "platform/bytes.hpp"
#include "protocol/lz4block.hpp"

namespace vantrel {
namespace {

constexpr std::array<bool, 256> make_families() {
  std::array<bool, 256> t{};
  for (uint8_t b : {0x33, 0x36, 0x37, 0x38, 0x39, 0x40, 0x56, 0x61, 0x8A, 0x8D, 0x91, 0x92, 0x94,
                    0x96, 0x97, 0xE3}) {
    t[b] = true;
  }
  return t;
}
constexpr std::array<bool, 256> FAMILY = make_families();

constexpr size_t NPOS = static_cast<size_t>(-1);
// Shorter 00 runs are simply read; longer ones are remembered so that many candidates ending in
// one long run do not read it again each time.
constexpr size_t LONG_ZERO_RUN = 32;
// Consumed bytes are moved out of the buffer once they are this many and outnumber the rest.
constexpr size_t COMPACT_AT = 4096;

// Frame header: the varint length, then the body, which opens with the two opcode bytes. The
// length counts LEN_BIAS bytes more than the body.
constexpr uint64_t LEN_BIAS = 4;
constexpr size_t OPCODE_BYTES = 2;
constexpr uint64_t MIN_LEN = LEN_BIAS + OPCODE_BYTES;
// A fifth varint byte above this gives a length past 32 bits.
constexpr uint8_t VARINT_LAST_MAX = 0x0F;
// Bundle body: FF FF, the plain size (u32), the LZ4 block. A marked bundle puts one byte
// MARK_FIRST..MARK_LAST in front.
constexpr uint8_t BUNDLE_BYTE = 0xFF;
constexpr uint8_t MARK_FIRST = 0xF0;
constexpr uint8_t MARK_LAST = 0xFE;
constexpr size_t BUNDLE_SIZE_AT = 2;
constexpr size_t BUNDLE_BLOCK_AT = 6;
constexpr size_t BUNDLE_MIN = BUNDLE_BLOCK_AT + 1;
// An envelope header: the body length, u32.
constexpr size_t ENV_HEADER = 4;
// Fewest bytes from a search candidate before it is judged.
constexpr size_t MIN_CANDIDATE = 6;

uint64_t body_size_of(const Varint& v) { return v.value - LEN_BIAS; }
uint64_t total_of(const Varint& v) { return v.value + uint64_t(v.width) - LEN_BIAS; }

inline Varint read_varint(const uint8_t* p, size_t avail) {
  if (avail != 0 && p[0] < VARINT_MORE) return {p[0], 1};
  uint64_t v = 0;
  const size_t n = avail < VARINT_MAX_BYTES ? avail : VARINT_MAX_BYTES;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    v |= uint64_t(b & VARINT_BITS) << (7 * i);
    if (!(b & VARINT_MORE)) {
      if (i == VARINT_MAX_BYTES - 1 && b > VARINT_LAST_MAX) return {0, -1};
      if (b == 0) return {0, -1};  // i > 0 here: a non-minimal encoding
      return {v, int(i + 1)};
    }
  }
  return {0, n == VARINT_MAX_BYTES ? -1 : 0};
}

// `have` >= 2 body bytes are present at `body`.
inline Tri plausible_at(const uint8_t* body, size_t have, size_t body_size) {
  const uint8_t b0 = body[0];
  const uint8_t b1 = body[1];
  if (b1 == BUNDLE_BYTE) {
    if (b0 == BUNDLE_BYTE) return body_size >= BUNDLE_MIN ? Tri::YES : Tri::NO;
    if (b0 >= MARK_FIRST && body_size > BUNDLE_MIN) {
      if (have < 3) return Tri::MAYBE;
      return body[2] == BUNDLE_BYTE ? Tri::YES : Tri::NO;
    }
    return Tri::NO;
  }
  return FAMILY[b1] ? Tri::YES : Tri::NO;
}

struct Start {
  Tri t = Tri::MAYBE;
  size_t total = 0;
  int width = 0;
};

// Whether an unverified frame can start at p of d[0, n), judged on its first bytes alone: its
// length, and its opcode (with the third body byte for F0..FE FF).
inline Start frame_start(const uint8_t* d, size_t n, size_t p) {
  if (p >= n) return {};
  const Varint v = read_varint(d + p, n - p);
  if (v.width == 0) return {};
  if (v.width < 0 || v.value < MIN_LEN) return {Tri::NO};
  const uint64_t total = total_of(v);
  if (total > STALL_LIMIT) return {Tri::NO};
  const size_t w = size_t(v.width);
  if (n - p < w + OPCODE_BYTES) return {Tri::MAYBE, size_t(total), v.width};
  const size_t have = std::min<size_t>(n - p, size_t(total)) - w;
  return {plausible_at(d + p + w, have, size_t(body_size_of(v))), size_t(total), v.width};
}

inline FrameLen frame_len_at(const uint8_t* base, size_t size, size_t off, bool trusted) {
  const size_t avail = off < size ? size - off : 0;
  if (!trusted) {
    const Start s = frame_start(base, size, off);
    if (s.t == Tri::NO) return {LenStatus::BAD, 0, 0};
    if (s.t == Tri::MAYBE || s.total > avail) return {LenStatus::NEED, s.total, s.width};
    return {LenStatus::OK, s.total, s.width};
  }
  if (avail == 0) return {LenStatus::NEED, 0, 0};
  const Varint v = read_varint(base + off, avail);
  if (v.width == 0) return {LenStatus::NEED, 0, 0};
  if (v.width < 0 || v.value < MIN_LEN) return {LenStatus::BAD, 0, 0};
  const uint64_t total = total_of(v);
  if (total > MAX_FRAME) return {LenStatus::BAD, 0, 0};
  if (total > avail) return {LenStatus::NEED, size_t(total), v.width};
  return {LenStatus::OK, size_t(total), v.width};
}

}  // namespace

bool is_family(uint8_t b) { return FAMILY[b]; }

std::vector<std::pair<std::string, uint64_t>> Stats::as_dict() const {
  return {{"frames", frames},      {"bundles", bundles}, {"bad_bundles", bad_bundles},
          {"resyncs", resyncs},    {"gaps", gaps},       {"skipped", skipped},
          {"envelopes", envelopes}};
}

std::string format_counters(const Stats& s) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : s.as_dict()) {
    if (!first) out += ", ";
    first = false;
    fmt::format_to(std::back_inserter(out), "'{}': {}", name, value);
  }
  out += "}";
  return out;
}

Varint uvarint(std::span<const uint8_t> buf, size_t off) {
  if (off >= buf.size()) return {0, 0};
  return read_varint(buf.data() + off, buf.size() - off);
}

FrameLen frame_len(std::span<const uint8_t> buf, size_t off, bool trusted) {
  return frame_len_at(buf.data(), buf.size(), off, trusted);
}

Tri plausible(std::span<const uint8_t> body, size_t body_size) {
  if (body.size() < OPCODE_BYTES) return Tri::MAYBE;
  return plausible_at(body.data(), body.size(), body_size);
}

Framer::Framer(FrameSink emit, Stats* shared)
    : emit_(std::move(emit)), stats_(shared ? shared : &own_), plain_pool_(MAX_DEPTH) {}

void Framer::reset_marks_() {
  cand_.valid = false;
  zero_runs_.clear();
  plain_at_ = NONE;
}

void Framer::lose() {
  ++stats_->gaps;
  origin_ += held_();
  buf_.clear();
  start_ = 0;
  hdr_len_ = 0;
  env_ = false;
  env_left_ = 0;
  aligned_ = false;
  unknown_run_ = 0;
  reset_marks_();
}

void Framer::feed(std::span<const uint8_t> data) {
  if (data.empty()) return;
  if (env_) {
    strip_(data);
  } else if (held_() == 0 && plain_at_ == NONE) {
    // Nothing held: frame straight from the caller's bytes and keep only the unframed tail.
    view_ = data;
    ext_ = true;
    pump_();
    return;
  } else {
    // A frame split across feeds: complete just that frame in buf_, then go on in the chunk.
    const size_t m = completing_bytes_(data);
    if (m != NPOS) {
      buf_.insert(buf_.end(), data.begin(), data.begin() + ptrdiff_t(m));
      view_ = std::span<const uint8_t>(buf_).subspan(start_);
      ext_ = false;
      pump_();
      feed(data.subspan(m));
      return;
    }
    buf_.insert(buf_.end(), data.begin(), data.end());
  }
  view_ = std::span<const uint8_t>(buf_).subspan(start_);
  ext_ = false;
  pump_();
}

// How many bytes of `data` complete the frame that starts the held bytes, when that frame is
// read in the aligned state, has a known family and is complete with them; NPOS otherwise.
// Reading such a frame depends on its own bytes only, so framing it alone and then the rest of
// `data` gives what framing the joined bytes would.
size_t Framer::completing_bytes_(std::span<const uint8_t> data) const {
  const size_t held = held_();
  if (!aligned_ || env_ || plain_at_ != NONE || held == 0 || buf_[start_] == 0) return NPOS;
  uint8_t head[8];
  const size_t have = std::min<size_t>(8, held + data.size());
  for (size_t i = 0; i < have; ++i) head[i] = i < held ? buf_[start_ + i] : data[i - held];
  const Varint v = read_varint(head, have);
  if (v.width <= 0 || v.value < MIN_LEN) return NPOS;
  const uint64_t total = total_of(v);
  if (total > MAX_FRAME || total <= held || total - held > data.size()) return NPOS;
  const size_t w = size_t(v.width);
  const size_t seen = std::min<size_t>(have, size_t(total));
  if (seen < w + OPCODE_BYTES ||
      plausible_at(head + w, seen - w, size_t(body_size_of(v))) != Tri::YES) {
    return NPOS;
  }
  return size_t(total - held);
}

size_t Framer::skip_zeros_(size_t j, size_t n) {
  const uint8_t* d = view_.data();
  if (j >= n || d[j] != 0) return j;
  auto run = zero_runs_.end();
  if (!zero_runs_.empty()) {
    auto it = zero_runs_.upper_bound(origin_ + j);
    // A run that ends where this one starts is the same run, read on from there.
    if (it != zero_runs_.begin() && origin_ + j <= std::prev(it)->second) {
      run = std::prev(it);
      j = size_t(std::min<uint64_t>(run->second - origin_, n));
    }
  }
  const size_t from = j;
  while (j < n && d[j] == 0) ++j;
  if (run != zero_runs_.end()) {
    run->second = std::max<uint64_t>(run->second, origin_ + j);
  } else if (j - from >= LONG_ZERO_RUN) {
    size_t begin = from;
    while (begin > 0 && d[begin - 1] == 0) --begin;
    zero_runs_[origin_ + begin] = origin_ + j;
  }
  return j;
}

// The pair test on d[0, n): a frame start at k, the frame's end inside the view, 00 filler, and
// a second frame start.
Tri Framer::pair_(size_t k, size_t n) {
  const uint8_t* d = view_.data();
  Cand& c = cand_;
  if (c.stage == 0) {
    const Start s = frame_start(d, n, k);
    if (s.t != Tri::YES) return s.t;
    c.stage = 1;
    c.end = c.pos = c.k + s.total;
  }
  // A frame never runs from ended envelopes into the plain bytes after them.
  if (plain_at_ != NONE && c.k < plain_at_ && c.end > plain_at_) return Tri::NO;
  if (c.stage == 1) {
    size_t j = size_t(c.pos - origin_);
    if (j >= n) return Tri::MAYBE;
    j = skip_zeros_(j, n);
    c.pos = origin_ + j;
    if (j >= n) return Tri::MAYBE;
    c.stage = 2;
  }
  return frame_start(d, n, size_t(c.pos - origin_)).t;
}

// The envelope-chain test on d[0, n): three envelope lengths in range, the first body opening
// with a frame start, the third header inside the search window.
Tri Framer::chain_(size_t k, size_t n) {
  const uint8_t* d = view_.data();
  Cand& c = cand_;
  if (c.stage != 3) {
    c.stage = 3;
    c.pos = c.k;
    c.headers = 0;
    c.lens = 0;
  }
  while (c.headers < 3) {
    const size_t p = size_t(c.pos - origin_);
    if (p > n || n - p < ENV_HEADER) return Tri::MAYBE;
    const uint32_t len = load_le32(d + p);
    if (len < ENV_MIN || len > ENV_DETECT_MAX) return Tri::NO;
    const uint64_t lens = c.lens + len;
    if (c.headers < 2 && 12 + lens + (c.headers == 0 ? ENV_MIN : 0) > SEARCH_WINDOW) {
      return Tri::NO;
    }
    if (c.headers == 0) {
      const Tri t = frame_start(d, n, k + ENV_HEADER).t;
      if (t != Tri::YES) return t;
    }
    c.lens = lens;
    c.pos += ENV_HEADER + len;
    ++c.headers;
  }
  return Tri::YES;
}

// The verdict on candidate k, from the bytes of its window only; `env` tells a chain from a pair.
Tri Framer::decide_(size_t k, bool& env) {
  const size_t n = view_.size();
  const bool full = n - k >= SEARCH_WINDOW;
  const size_t lim = full ? k + SEARCH_WINDOW : n;
  if (!cand_.valid || cand_.k != origin_ + k) {
    cand_ = Cand{};
    cand_.valid = true;
    cand_.k = origin_ + k;
  }
  env = false;
  if (cand_.stage < 3) {
    Tri t = pair_(k, lim);
    if (t == Tri::MAYBE && full) t = Tri::NO;
    if (t != Tri::NO || env_at_(k)) return t;
  }
  Tri t = chain_(k, lim);
  if (t == Tri::MAYBE && full) t = Tri::NO;
  env = t == Tri::YES;
  return t;
}

// Candidates are decided in stream order: the search stops at the first one that is not
// refused, and waits there while it is undecided.
Framer::Found Framer::find_(size_t start) {
  const uint8_t* d = view_.data();
  const size_t n = view_.size();
  for (size_t k = start;; ++k) {
    if (n - k < MIN_CANDIDATE) return {FindKind::WAIT, k};
    // Most offsets fail both tests on their first bytes: a one-byte length below MIN_LEN or
    // before an unknown family, and no envelope length.
    if (d[k] < VARINT_MORE && (d[k] < MIN_LEN || (d[k + 2] != BUNDLE_BYTE && !FAMILY[d[k + 2]]))) {
      const uint32_t len = load_le32(d + k);
      if (len < ENV_MIN || len > ENV_DETECT_MAX || env_at_(k)) {
        cand_.valid = false;
        continue;
      }
    }
    bool env = false;
    const Tri t = decide_(k, env);
    if (t == Tri::MAYBE) return {FindKind::WAIT, k};
    cand_.valid = false;
    if (t == Tri::YES) return {env ? FindKind::ENV : FindKind::FRAME, k};
  }
}

void Framer::pump_() {
  size_t off = 0;
  try {
    for (;;) {
      const uint8_t* d = view_.data();
      const size_t n = view_.size();
      if (off >= n) break;
      if (!aligned_) {
        const Found f = find_(off);
        stats_->skipped += f.off - off;
        off = f.off;
        if (plain_at_ != NONE && origin_ + off >= plain_at_) plain_at_ = NONE;
        if (f.kind == FindKind::WAIT) break;
        if (begun_) ++stats_->resyncs;
        begun_ = true;
        unknown_run_ = 0;
        if (f.kind == FindKind::ENV) {
          enter_envelopes_(off);
          off = 0;
          continue;
        }
        aligned_ = true;
      }
      // The common case, read back to back: filler and complete frames of known families,
      // aligned, with no ended envelopes in the buffer. Anything else is left to the rules below.
      if (plain_at_ == NONE) {
        while (off < n) {
          if (d[off] == 0) {
            ++off;
            continue;
          }
          const size_t avail = n - off;
          const Varint v = read_varint(d + off, avail);
          if (v.width <= 0 || v.value < MIN_LEN) break;
          const uint64_t total = total_of(v);
          const size_t w = size_t(v.width);
          if (total > avail || total > MAX_FRAME ||
              plausible_at(d + off + w, size_t(total) - w, size_t(body_size_of(v))) != Tri::YES) {
            break;
          }
          unknown_run_ = 0;
          ++stats_->frames;
          off += size_t(total);
          body_(std::span<const uint8_t>(d + off - total + w, size_t(total) - w), 0, false);
        }
        if (off >= n) break;
      }
      // Alignment found inside envelopes ends where they ended (NONE is never reached).
      if (origin_ + off >= plain_at_) {
        aligned_ = false;
        continue;
      }
      if (d[off] == 0) {
        ++off;
        continue;
      }
      const size_t avail = n - off;
      const Varint v = read_varint(d + off, avail);
      if (v.width == 0) break;
      if (v.width > 0 && avail < size_t(v.width) + OPCODE_BYTES) break;
      if (v.width < 0 || v.value < MIN_LEN) {
        aligned_ = false;
        continue;
      }
      const uint64_t total = total_of(v);
      if (total > MAX_FRAME || origin_ + off + total > plain_at_) {
        aligned_ = false;
        continue;
      }
      const size_t w = size_t(v.width);
      const uint8_t* body = d + off + w;
      const size_t have = std::min<size_t>(avail, size_t(total)) - w;
      const Tri fits = plausible_at(body, have, size_t(body_size_of(v)));
      if (fits == Tri::MAYBE) break;
      // A frame's effect on unknown_run_ is applied once, when it is read or alignment is
      // dropped; a frame that is still waiting for its bytes is looked at again next feed.
      int run = 0;
      if (fits == Tri::NO) {
        if (!env_at_(off)) {
          if (avail < ENV_HEADER) break;
          const uint32_t len = load_le32(d + off);
          if (len >= ENV_MIN && len <= ENV_MAX) {
            const Tri t = frame_start(d, n, off + ENV_HEADER).t;
            if (t == Tri::MAYBE) break;
            if (t == Tri::YES) {
              enter_envelopes_(off);
              off = 0;
              continue;
            }
          }
        }
        run = unknown_run_ + 1;
        if (run > MAX_UNKNOWN_RUN || total > STALL_LIMIT) {
          unknown_run_ = run;
          aligned_ = false;
          continue;
        }
      }
      if (total > avail) break;
      unknown_run_ = run;
      ++stats_->frames;
      off += size_t(total);
      body_(std::span<const uint8_t>(body, size_t(total) - w), 0, false);
    }
  } catch (...) {
    // The callback's error goes to the caller; what was framed so far stays consumed.
    finish_(off);
    throw;
  }
  finish_(off);
}

void Framer::finish_(size_t off) {
  off = std::min(off, view_.size());
  origin_ += off;
  if (ext_) {
    const auto tail = view_.subspan(off);
    ext_ = false;
    view_ = {};
    buf_.clear();
    start_ = 0;
    if (tail.size() > MAX_BUFFER) {
      stats_->skipped += tail.size();
      origin_ += tail.size();
      aligned_ = false;
      reset_marks_();
      return;
    }
    buf_.assign(tail.begin(), tail.end());
  } else {
    view_ = {};
    start_ += off;
    if (start_ == buf_.size()) {
      buf_.clear();
      start_ = 0;
    } else if (start_ >= COMPACT_AT && start_ >= buf_.size() - start_) {
      buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(start_));
      start_ = 0;
    }
    if (held_() > MAX_BUFFER) {
      stats_->skipped += held_();
      origin_ += held_();
      buf_.clear();
      start_ = 0;
      aligned_ = false;
      reset_marks_();
      return;
    }
  }
  while (!zero_runs_.empty() && zero_runs_.begin()->second <= origin_) {
    zero_runs_.erase(zero_runs_.begin());
  }
  if (cand_.valid && cand_.k < origin_) cand_.valid = false;
}

void Framer::enter_envelopes_(size_t off) {
  std::span<const uint8_t> rest;
  if (ext_) {
    rest = view_.subspan(off);
  } else {
    scratch_.swap(buf_);
    rest = std::span<const uint8_t>(scratch_).subspan(start_ + off);
  }
  origin_ += off;
  buf_.clear();
  start_ = 0;
  reset_marks_();
  env_ = true;
  env_left_ = 0;
  hdr_len_ = 0;
  aligned_ = true;
  strip_(rest);
  scratch_.clear();
  view_ = buf_;
  ext_ = false;
}

void Framer::strip_(std::span<const uint8_t> data) {
  size_t i = 0;
  const size_t n = data.size();
  while (i < n) {
    if (env_left_ != 0) {
      const size_t m = std::min(env_left_, n - i);
      buf_.insert(buf_.end(), data.begin() + ptrdiff_t(i), data.begin() + ptrdiff_t(i + m));
      env_left_ -= m;
      i += m;
      continue;
    }
    while (hdr_len_ < ENV_HEADER && i < n) hdr_[hdr_len_++] = data[i++];
    if (hdr_len_ < ENV_HEADER) return;
    const uint32_t len = load_le32(hdr_);
    if (len >= ENV_MIN && len <= ENV_MAX) {
      env_left_ = len;
      hdr_len_ = 0;
      ++stats_->envelopes;
      continue;
    }
    // Not (or no longer) enveloped: the header bytes are stream bytes like the rest. Alignment
    // found in the envelopes holds up to here.
    env_ = false;
    env_left_ = 0;
    plain_at_ = origin_ + held_();
    buf_.insert(buf_.end(), hdr_, hdr_ + ENV_HEADER);
    buf_.insert(buf_.end(), data.begin() + ptrdiff_t(i), data.end());
    hdr_len_ = 0;
    return;
  }
}

void Framer::body_(std::span<const uint8_t> body, int depth, bool bundle) {
  if (body.size() < OPCODE_BYTES) return;
  if (body[0] == BUNDLE_BYTE && body[1] == BUNDLE_BYTE) {
    unwrap_(body, depth);
    return;
  }
  if (body[0] >= MARK_FIRST && body[0] <= MARK_LAST && body.size() > BUNDLE_MIN &&
      body[1] == BUNDLE_BYTE && body[2] == BUNDLE_BYTE) {
    if (unwrap_(body.subspan(1), depth)) return;
  }
  emit_(load_be16(body.data()), body.subspan(OPCODE_BYTES), bundle);
}

bool Framer::unwrap_(std::span<const uint8_t> body, int depth) {
  if (body.size() < BUNDLE_MIN || depth >= MAX_DEPTH) return false;
  const uint32_t size = load_le32(body.data() + BUNDLE_SIZE_AT);
  if (size == 0 || uint64_t(size) > LZ4_MAX_RATIO * uint64_t(body.size() - BUNDLE_BLOCK_AT) ||
      size > MAX_PLAIN) {
    ++stats_->bad_bundles;
    return false;
  }
  std::vector<uint8_t>& plain = plain_pool_[size_t(depth)];
  if (!decompress_keep(body.subspan(BUNDLE_BLOCK_AT), size, plain)) {
    ++stats_->bad_bundles;
    return false;
  }
  ++stats_->bundles;
  const uint8_t* p = plain.data();
  size_t pos = 0;
  while (pos < size) {
    if (p[pos] == 0) {
      ++pos;
      continue;
    }
    const FrameLen fl = frame_len_at(p, size, pos, true);
    if (fl.status != LenStatus::OK) break;
    const size_t w = size_t(fl.width);
    body_(std::span<const uint8_t>(p + pos + w, fl.total - w), depth + 1, true);
    pos += fl.total;
  }
  return true;
}

}  // namespace vantrel
