#pragma once
// Digests and random bytes from the platform's crypto library (OpenSSL on Linux, libgcrypt on
// Windows); no crypto of our own.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel {

using Sha1Digest = std::array<uint8_t, 20>;
using Sha256Digest = std::array<uint8_t, 32>;

Sha1Digest sha1(std::string_view bytes);
Sha256Digest sha256(std::string_view bytes);

// Fills `out` from the system's secure random source; false when it cannot be had.
bool random_bytes(std::span<uint8_t> out);

}  // namespace vantrel
