#pragma once
// Cuts one server-to-client byte stream into the game's frames: varint-length frames, LZ4
// bundles (plain or marked, nested up to four levels), length envelopes, and realignment after
// joining mid-stream or losing bytes. The frames depend on the bytes alone, never on how they
// were cut into feeds: every test that reads bytes not yet received answers "undecided", and an
// undecided candidate holds the search until it is decided.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

inline constexpr size_t MAX_FRAME = 1048576;
inline constexpr size_t STALL_LIMIT = 16384;
inline constexpr size_t MAX_BUFFER = 2097152;
inline constexpr uint32_t ENV_MIN = 8;
inline constexpr uint32_t ENV_MAX = 1000000;
inline constexpr uint32_t ENV_DETECT_MAX = 65536;
inline constexpr int MAX_DEPTH = 4;
inline constexpr uint32_t MAX_PLAIN = 8000000;
inline constexpr int MAX_UNKNOWN_RUN = 8;
// A search candidate is decided on this many bytes from its first byte; still undecided with
// all of them there, it is refused. Room for the longest unverified frame, some filler and the
// start of the next; a false candidate holds the search no longer than this.
inline constexpr size_t SEARCH_WINDOW = STALL_LIMIT + 256;

enum class Tri { NO, MAYBE, YES };

// True when the second opcode byte names a known message family.
bool is_family(uint8_t b);

struct Stats {
  uint64_t frames = 0;
  uint64_t bundles = 0;
  uint64_t bad_bundles = 0;
  uint64_t resyncs = 0;
  uint64_t gaps = 0;
  uint64_t skipped = 0;
  uint64_t envelopes = 0;

  // Name/value pairs in the fixed print order.
  std::vector<std::pair<std::string, uint64_t>> as_dict() const;
  bool operator==(const Stats&) const = default;
};

// "{'frames': 152, 'bundles': 31, ...}" — the counter form of every printout.
std::string format_counters(const Stats& s);

// Varints: 7 bits a byte, lowest group first; the high bit says another byte follows.
inline constexpr uint8_t VARINT_MORE = 0x80;
inline constexpr uint8_t VARINT_BITS = 0x7F;
inline constexpr size_t VARINT_MAX_BYTES = 5;

struct Varint {
  uint64_t value = 0;
  int width = 0;  // 0: need more bytes; -1: invalid
};
Varint uvarint(std::span<const uint8_t> buf, size_t off);

enum class LenStatus { NEED, BAD, OK };
struct FrameLen {
  LenStatus status = LenStatus::NEED;
  size_t total = 0;
  int width = 0;
};
// Untrusted: NEED also while the frame start cannot be judged yet; BAD for a frame that cannot
// start here, including any frame longer than STALL_LIMIT.
FrameLen frame_len(std::span<const uint8_t> buf, size_t off, bool trusted);

// `body` holds the body's first bytes (at least two), `body_size` the body's full size. MAYBE
// for F0..FE FF with a body over 7 bytes whose third byte is not there yet.
Tri plausible(std::span<const uint8_t> body, size_t body_size);

// Opcode as the two body bytes in wire order: 04 38 is 0x0438. `payload` is borrowed: it points
// into the splitter's buffer and is valid only during the call; keep a copy to keep it.
using FrameSink =
    std::function<void(uint16_t opcode, std::span<const uint8_t> payload, bool bundle)>;

class Framer {
 public:
  explicit Framer(FrameSink emit, Stats* shared = nullptr);
  Framer(const Framer&) = delete;
  Framer& operator=(const Framer&) = delete;

  void feed(std::span<const uint8_t> data);
  void lose();

  const Stats& stats() const { return *stats_; }
  bool aligned() const { return aligned_; }
  bool envelope_mode() const { return env_; }
  size_t buffered() const { return held_(); }

 private:
  enum class FindKind { FRAME, ENV, WAIT };
  struct Found {
    FindKind kind;
    size_t off;
  };
  // The search's progress on the candidate it waits at, so that no byte is read twice for the
  // same decision. Positions are stream positions (see origin_).
  struct Cand {
    bool valid = false;
    uint64_t k = 0;
    int stage = 0;      // 0 first frame start, 1 filler after it, 2 second frame start, 3 chain
    uint64_t end = 0;   // stages 1 and 2: end of the first frame
    uint64_t pos = 0;   // stage 1: filler read up to here; 2: second frame; 3: next header
    int headers = 0;    // stage 3: envelope headers passed
    uint64_t lens = 0;  // stage 3: their lengths so far
  };

  Tri decide_(size_t k, bool& env);
  Tri pair_(size_t k, size_t n);
  Tri chain_(size_t k, size_t n);
  Found find_(size_t start);
  void pump_();
  void enter_envelopes_(size_t off);
  void strip_(std::span<const uint8_t> data);
  void body_(std::span<const uint8_t> body, int depth, bool bundle);
  bool unwrap_(std::span<const uint8_t> body, int depth);
  size_t skip_zeros_(size_t j, size_t n);
  size_t completing_bytes_(std::span<const uint8_t> data) const;
  void finish_(size_t off);
  void reset_marks_();
  size_t held_() const { return buf_.size() - start_; }
  // Whether the byte at a view offset came out of envelopes.
  bool env_at_(size_t off) const {
    return env_ || (plain_at_ != NONE && origin_ + off < plain_at_);
  }

  FrameSink emit_;
  Stats own_;
  Stats* stats_;
  std::vector<uint8_t> buf_;  // bytes before start_ are consumed
  size_t start_ = 0;
  uint8_t hdr_[4] = {};
  size_t hdr_len_ = 0;
  bool env_ = false;
  size_t env_left_ = 0;
  bool aligned_ = false;
  bool begun_ = false;
  int unknown_run_ = 0;
  std::vector<std::vector<uint8_t>> plain_pool_;  // per-depth scratch for decoded bundles
  // The bytes being framed: what buf_ holds, or the caller's chunk itself while nothing is held.
  std::span<const uint8_t> view_;
  bool ext_ = false;
  std::vector<uint8_t> scratch_;  // buf_'s old storage while entering envelopes
  // Stream position of view_[0]: consumed bytes move it on, so the marks below stay put.
  uint64_t origin_ = 0;
  // Where envelopes ended and plain bytes begin, while alignment taken before it may still
  // reach it; NONE otherwise.
  static constexpr uint64_t NONE = ~uint64_t(0);
  uint64_t plain_at_ = NONE;
  Cand cand_;
  std::map<uint64_t, uint64_t> zero_runs_;  // long 00 runs read by the search: begin -> end
};

}  // namespace vantrel
