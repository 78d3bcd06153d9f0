#include "platform/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vantrel {

Sha1Digest sha1(std::string_view bytes) {
  Sha1Digest d{};
  EVP_Digest(bytes.data(), bytes.size(), d.data(), nullptr, EVP_sha1(), nullptr);
  return d;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest d{};
  EVP_Digest(bytes.data(), bytes.size(), d.data(), nullptr, EVP_sha256(), nullptr);
  return d;
}

bool random_bytes(std::span<uint8_t> out) {
  return out.size() <= 0x7fffffff && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace vantrel
