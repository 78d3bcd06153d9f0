#include "protocol/wire.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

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
// Shorter 00 runs are simply scanned; longer ones are remembered for the rest of a search so
// that many candidates ending in one long run do not rescan it each time.
constexpr size_t LONG_ZERO_RUN = 32;

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline Varint read_varint(const uint8_t* p, size_t avail) {
  if (avail != 0 && p[0] < 0x80) return {p[0], 1};
  uint64_t v = 0;
  const size_t n = avail < 5 ? avail : 5;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    v |= uint64_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      if (i == 4 && b > 0x0F) return {0, -1};
      if (b == 0) return {0, -1};  // i > 0 here: a non-minimal encoding
      return {v, int(i + 1)};
    }
  }
  return {0, n == 5 ? -1 : 0};
}

// `have` >= 2 body bytes are present at `body`.
inline bool plausible_at(const uint8_t* body, size_t have, size_t body_size) {
  const uint8_t b0 = body[0];
  const uint8_t b1 = body[1];
  if (b1 == 0xFF) {
    if (b0 == 0xFF) return body_size >= 7;
    if (b0 >= 0xF0) return body_size > 7 && (have < 3 || body[2] == 0xFF);
    return false;
  }
  return FAMILY[b1];
}

inline FrameLen frame_len_at(const uint8_t* base, size_t size, size_t off, bool trusted) {
  if (off >= size) return {LenStatus::NEED, 0, 0};
  const size_t avail = size - off;
  const Varint v = read_varint(base + off, avail);
  if (v.width == 0) return {LenStatus::NEED, 0, 0};
  if (v.width < 0 || v.value < 6) return {LenStatus::BAD, 0, 0};
  const uint64_t total = v.value + uint64_t(v.width) - 4;
  if (total > MAX_FRAME) return {LenStatus::BAD, 0, 0};
  const size_t w = size_t(v.width);
  if (!trusted) {
    if (avail < w + 2) return {LenStatus::NEED, size_t(total), v.width};
    const size_t have = std::min<size_t>(avail, size_t(total)) - w;
    if (!plausible_at(base + off + w, have, size_t(v.value - 4))) return {LenStatus::BAD, 0, 0};
    if (total > avail && total > STALL_LIMIT) return {LenStatus::BAD, 0, 0};
  }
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

bool plausible(std::span<const uint8_t> body, size_t body_size) {
  if (body.size() < 2) return false;
  return plausible_at(body.data(), body.size(), body_size);
}

Framer::Framer(FrameSink emit, Stats* shared)
    : emit_(std::move(emit)), stats_(shared ? shared : &own_), plain_pool_(MAX_DEPTH) {}

void Framer::lose() {
  ++stats_->gaps;
  buf_.clear();
  hdr_len_ = 0;
  env_ = false;
  env_left_ = 0;
  aligned_ = false;
  unknown_run_ = 0;
}

void Framer::feed(std::span<const uint8_t> data) {
  if (data.empty()) return;
  if (env_) {
    strip_(data);
    view_ = buf_;
    ext_ = false;
  } else if (buf_.empty()) {
    // Nothing held: frame straight from the caller's bytes and keep only the unframed tail.
    view_ = data;
    ext_ = true;
  } else {
    // A frame split across feeds: complete just that frame in buf_, then go on in the chunk.
    const size_t m = completing_bytes_(data);
    if (m != NPOS) {
      buf_.insert(buf_.end(), data.begin(), data.begin() + m);
      view_ = buf_;
      ext_ = false;
      pump_();
      data = data.subspan(m);
      if (data.empty()) return;
      if (env_ || !buf_.empty()) {
        if (env_) {
          strip_(data);
        } else {
          buf_.insert(buf_.end(), data.begin(), data.end());
        }
        view_ = buf_;
        ext_ = false;
      } else {
        view_ = data;
        ext_ = true;
      }
    } else {
      buf_.insert(buf_.end(), data.begin(), data.end());
      view_ = buf_;
      ext_ = false;
    }
  }
  pump_();
}

// How many bytes of `data` complete the frame that starts buf_, when that frame is read in the
// aligned state, has a known family and is complete with them; NPOS otherwise. Reading such a
// frame depends on its own bytes only, so framing it alone and then the rest of `data` gives what
// framing the joined bytes would.
size_t Framer::completing_bytes_(std::span<const uint8_t> data) const {
  if (!aligned_ || env_ || buf_.empty() || buf_[0] == 0) return NPOS;
  uint8_t head[8];
  const size_t held = buf_.size();
  const size_t have = std::min<size_t>(8, held + data.size());
  for (size_t i = 0; i < have; ++i) head[i] = i < held ? buf_[i] : data[i - held];
  const Varint v = read_varint(head, have);
  if (v.width <= 0 || v.value < 6) return NPOS;
  const uint64_t total = v.value + uint64_t(v.width) - 4;
  if (total > MAX_FRAME || total <= held || total - held > data.size()) return NPOS;
  const size_t w = size_t(v.width);
  const size_t seen = std::min<size_t>(have, size_t(total));
  if (seen < w + 2 || !plausible_at(head + w, seen - w, size_t(v.value - 4))) return NPOS;
  return size_t(total - held);
}

size_t Framer::skip_zeros_(size_t j) const {
  const uint8_t* d = view_.data();
  const size_t n = view_.size();
  if (j >= n || d[j] != 0) return j;
  if (!zero_runs_.empty()) {
    auto it = zero_runs_.upper_bound(j);
    if (it != zero_runs_.begin()) {
      --it;
      if (j < it->second) return it->second;
    }
  }
  const size_t from = j;
  while (j < n && d[j] == 0 && j - from < LONG_ZERO_RUN) ++j;
  if (j >= n || d[j] != 0) return j;
  size_t begin = from;
  while (begin > 0 && d[begin - 1] == 0) --begin;
  while (j < n && d[j] == 0) ++j;
  zero_runs_[begin] = j;
  return j;
}

Framer::Tri Framer::pair_(size_t k) const {
  const uint8_t* d = view_.data();
  const size_t n = view_.size();
  const FrameLen first = frame_len_at(d, n, k, false);
  if (first.status == LenStatus::BAD) return Tri::NO;
  if (first.status == LenStatus::NEED) return Tri::MAYBE;
  const size_t j = skip_zeros_(k + first.total);
  if (j >= n) return Tri::MAYBE;
  const FrameLen second = frame_len_at(d, n, j, false);
  switch (second.status) {
    case LenStatus::BAD:
      return Tri::NO;
    case LenStatus::OK:
      return Tri::YES;
    case LenStatus::NEED:
      break;
  }
  return second.width > 0 && n - j >= size_t(second.width) + 2 ? Tri::YES : Tri::MAYBE;
}

Framer::Tri Framer::env_chain_(size_t k) const {
  const uint8_t* d = view_.data();
  const size_t n = view_.size();
  size_t p = k;
  for (int i = 0; i < 3; ++i) {
    if (p > n || n - p < 4) return Tri::MAYBE;
    const uint32_t len = le32(d + p);
    if (len < ENV_MIN || len > ENV_DETECT_MAX) return Tri::NO;
    if (i == 0 && frame_len_at(d, n, p + 4, false).status == LenStatus::BAD) return Tri::NO;
    p += 4 + size_t(len);
  }
  return Tri::YES;
}

Framer::Found Framer::find_(size_t start) const {
  const size_t n = view_.size();
  zero_runs_.clear();
  size_t undecided = NPOS;
  size_t k = start;
  for (; k <= n && n - k >= 6; ++k) {
    const Tri pair = pair_(k);
    if (pair == Tri::YES) return {FindKind::FRAME, k};
    Tri chain = Tri::NO;
    if (pair == Tri::NO && !env_) {
      chain = env_chain_(k);
      if (chain == Tri::YES && undecided == NPOS) return {FindKind::ENV, k};
    }
    if ((pair == Tri::MAYBE || chain == Tri::MAYBE) && undecided == NPOS) undecided = k;
  }
  return {FindKind::WAIT, undecided != NPOS ? undecided : k};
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
        if (f.kind == FindKind::WAIT) break;
        if (begun_) ++stats_->resyncs;
        begun_ = true;
        if (f.kind == FindKind::ENV) {
          enter_envelopes_(off);
          off = 0;
          continue;
        }
        aligned_ = true;
        unknown_run_ = 0;
      }
      if (d[off] == 0) {
        ++off;
        continue;
      }
      const size_t avail = n - off;
      const Varint v = read_varint(d + off, avail);
      if (v.width == 0) break;
      if (v.width > 0 && avail < size_t(v.width) + 2) break;
      if (v.width < 0 || v.value < 6) {
        aligned_ = false;
        continue;
      }
      const uint64_t total = v.value + uint64_t(v.width) - 4;
      if (total > MAX_FRAME) {
        aligned_ = false;
        continue;
      }
      const size_t w = size_t(v.width);
      const uint8_t* body = d + off + w;
      const size_t have = std::min<size_t>(avail, size_t(total)) - w;
      // A frame's effect on unknown_run_ is applied once, when it is read or alignment is
      // dropped; a frame that is still waiting for its bytes is looked at again next feed.
      int run = 0;
      if (!plausible_at(body, have, size_t(v.value - 4))) {
        if (!env_ && avail >= 4) {
          const uint32_t len = le32(d + off);
          if (len >= ENV_MIN && len <= ENV_MAX) {
            if (avail < 10) break;
            if (frame_len_at(d, n, off + 4, false).status != LenStatus::BAD) {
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
  if (ext_) {
    const auto tail = view_.subspan(std::min(off, view_.size()));
    ext_ = false;
    view_ = {};
    if (tail.size() > MAX_BUFFER) {
      stats_->skipped += tail.size();
      aligned_ = false;
      return;
    }
    buf_.assign(tail.begin(), tail.end());
    return;
  }
  view_ = {};
  buf_.erase(buf_.begin(), buf_.begin() + std::min(off, buf_.size()));
  if (buf_.size() > MAX_BUFFER) {
    stats_->skipped += buf_.size();
    buf_.clear();
    aligned_ = false;
  }
}

void Framer::enter_envelopes_(size_t off) {
  std::span<const uint8_t> rest;
  if (ext_) {
    rest = view_.subspan(off);
  } else {
    scratch_.swap(buf_);
    rest = std::span<const uint8_t>(scratch_).subspan(off);
  }
  buf_.clear();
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
      buf_.insert(buf_.end(), data.begin() + i, data.begin() + i + m);
      env_left_ -= m;
      i += m;
      continue;
    }
    while (hdr_len_ < 4 && i < n) hdr_[hdr_len_++] = data[i++];
    if (hdr_len_ < 4) return;
    const uint32_t len = le32(hdr_);
    if (len >= ENV_MIN && len <= ENV_MAX) {
      env_left_ = len;
      hdr_len_ = 0;
      ++stats_->envelopes;
      continue;
    }
    // Not (or no longer) enveloped: the header bytes are stream bytes like the rest.
    env_ = false;
    env_left_ = 0;
    buf_.insert(buf_.end(), hdr_, hdr_ + 4);
    buf_.insert(buf_.end(), data.begin() + i, data.end());
    hdr_len_ = 0;
    aligned_ = false;
    return;
  }
}

void Framer::body_(std::span<const uint8_t> body, int depth, bool bundle) {
  if (body.size() < 2) return;
  if (body[0] == 0xFF && body[1] == 0xFF) {
    unwrap_(body, depth);
    return;
  }
  if (body[0] >= 0xF0 && body[0] <= 0xFE && body.size() > 7 && body[1] == 0xFF && body[2] == 0xFF) {
    if (unwrap_(body.subspan(1), depth)) return;
  }
  emit_(uint16_t((body[0] << 8) | body[1]), body.subspan(2), bundle);
}

bool Framer::unwrap_(std::span<const uint8_t> body, int depth) {
  if (body.size() < 7 || depth >= MAX_DEPTH) return false;
  const uint32_t size = le32(body.data() + 2);
  if (size == 0 || uint64_t(size) > 255 * uint64_t(body.size() - 6) || size > MAX_PLAIN) {
    ++stats_->bad_bundles;
    return false;
  }
  std::vector<uint8_t>& plain = plain_pool_[size_t(depth)];
  if (!decompress_keep(body.subspan(6), size, plain)) {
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
