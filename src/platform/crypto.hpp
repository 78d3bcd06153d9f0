#pragma once
// Digests and random bytes from the platform's crypto library (OpenSSL on Linux, libgcrypt on
// Windows); no crypto of our own.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vantrel {

using Sha1Digest = std::array<uint8_t, 20>;
using Sha256Digest = std::array<uint8_t, 32>;

Sha1Digest sha1(std::string_view bytes);
Sha256Digest sha256(std::string_view bytes);

// SHA-256 of bytes that arrive in blocks.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // The digest of everything given so far; the stream is spent after it.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ed25519 (no context, no pre-hash) as the library verifies it. The library's handling of
// non-canonical encodings differs between libraries and versions: callers check them first.
bool ed25519_library_verify(std::span<const uint8_t, 32> pub, std::span<const uint8_t> msg,
                            std::span<const uint8_t, 64> sig);
// Whether 32 bytes are a canonical encoding of a curve point: y below p, x recoverable from
// x^2 = (y^2 - 1) / (d*y^2 + 1), and no sign bit on x = 0. Worked on the library's big numbers.
bool ed25519_canonical_point(std::span<const uint8_t, 32> enc);

// Fills `out` from the system's secure random source; false when it cannot be had.
bool random_bytes(std::span<uint8_t> out);

}  // namespace vantrel
