#include "platform/crypto.hpp"

#include <gcrypt.h>

#include <mutex>

namespace vantrel {

namespace {

// The library wants one initialisation before any other call.
void ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
  ready();
  Sha1Digest d{};
  gcry_md_hash_buffer(GCRY_MD_SHA1, d.data(), bytes.data(), bytes.size());
  return d;
}

Sha256Digest sha256(std::string_view bytes) {
  ready();
  Sha256Digest d{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, d.data(), bytes.data(), bytes.size());
  return d;
}

bool random_bytes(std::span<uint8_t> out) {
  ready();
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
  return true;
}

}  // namespace vantrel
