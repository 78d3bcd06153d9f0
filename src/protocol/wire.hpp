#pragma once
// Cuts one server-to-client byte stream into the game's frames: varint-length frames, LZ4
// bundles (plain or marked, nested up to four levels), length envelopes, and realignment after
// joining mid-stream or losing bytes.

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
FrameLen frame_len(std::span<const uint8_t> buf, size_t off, bool trusted);

// `body` holds the body's first bytes (at least two), `body_size` the body's full size.
bool plausible(std::span<const uint8_t> body, size_t body_size);

// Opcode as the two body bytes in wire order: 04 38 is 0x0438.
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
  size_t buffered() const { return buf_.size(); }

 private:
  enum class Tri { NO, MAYBE, YES };
  enum class FindKind { FRAME, ENV, WAIT };
  struct Found {
    FindKind kind;
    size_t off;
  };

  Tri pair_(size_t k) const;
  Tri env_chain_(size_t k) const;
  Found find_(size_t start) const;
  void pump_();
  void enter_envelopes_(size_t off);
  void strip_(std::span<const uint8_t> data);
  void body_(std::span<const uint8_t> body, int depth, bool bundle);
  bool unwrap_(std::span<const uint8_t> body, int depth);
  size_t skip_zeros_(size_t j) const;
  size_t completing_bytes_(std::span<const uint8_t> data) const;
  void finish_(size_t off);

  FrameSink emit_;
  Stats own_;
  Stats* stats_;
  std::vector<uint8_t> buf_;
  uint8_t hdr_[4] = {};
  size_t hdr_len_ = 0;
  bool env_ = false;
  size_t env_left_ = 0;
  bool aligned_ = false;
  bool begun_ = false;
  int unknown_run_ = 0;
  std::vector<std::vector<uint8_t>> plain_pool_;  // per-depth scratch for decoded bundles
  // The bytes being framed: buf_, or the caller's chunk itself while nothing is held (ext_).
  std::span<const uint8_t> view_;
  bool ext_ = false;
  std::vector<uint8_t> scratch_;                // buf_'s old storage while entering envelopes
  mutable std::map<size_t, size_t> zero_runs_;  // long 00 runs seen by one alignment search
};

}  // namespace vantrel
