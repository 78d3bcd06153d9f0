// Ed25519 verification (no context, no pre-hash) through the platform's crypto library, behind
// encoding checks of our own. A library's verifier is not documented to refuse every
// non-canonical encoding the same way across versions, so the key, R and S are checked here
// first.

#include <array>

#include "online/updater.hpp"
#include "platform/crypto.hpp"

namespace vantrel {
namespace {

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<uint8_t, 32> ORDER_LE = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// a < b for two 32-byte little-endian numbers.
bool less_le(const uint8_t* a, const uint8_t* b) {
  for (int i = 31; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

}  // namespace

bool ed25519_verify(std::span<const uint8_t> pub, std::span<const uint8_t> msg,
                    std::span<const uint8_t> sig) {
  if (pub.size() != 32 || sig.size() != 64) return false;
  if (!less_le(sig.data() + 32, ORDER_LE.data())) return false;
  const std::span<const uint8_t, 32> key(pub.data(), 32), r(sig.data(), 32);
  if (!ed25519_canonical_point(key) || !ed25519_canonical_point(r)) return false;
  return ed25519_library_verify(key, msg, std::span<const uint8_t, 64>(sig.data(), 64));
}

}  // namespace vantrel
