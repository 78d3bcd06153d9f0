/*
 * Wraps OpenSSL for hashes, Ed25519 checks and random bytes. Sha256Stream prepares its context
 * when built, takes its input through update and ends with finish. The two Ed25519 functions are
 * independent: one verifies a signature, the other examines only the encoding of a point, so a
 * caller that needs both must call both.
 */
#include "platform/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace vantrel {

namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Reads the bytes as a little-endian number, the order Ed25519 uses; null when memory runs out.
Bn bn_le(const uint8_t* bytes, size_t n) {
  return Bn(BN_lebin2bn(bytes, static_cast<int>(n), nullptr));
}

}  // namespace

struct Sha256Stream::State {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  if (!state_->md || EVP_DigestInit_ex(state_->md.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
}

// Defined here, where State is a complete type and can be destroyed.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->md.get(), bytes.data(), bytes.size());
}

// Ends the stream: the context takes no further update after this, so call it once.
Sha256Digest Sha256Stream::finish() {
  Sha256Digest d{};
  EVP_DigestFinal_ex(state_->md.get(), d.data(), nullptr);
  return d;
}

bool ed25519_library_verify(std::span<const uint8_t, 32> pub, std::span<const uint8_t> msg,
                            std::span<const uint8_t, 64> sig) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing, which is also why the message is
  // given whole.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // A null pointer with length 0 is refused by some versions; any valid address serves.
  static const uint8_t empty = 0;
  const uint8_t* m = msg.empty() ? &empty : msg.data();
  // Errors may come back as negative values, so only 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), m, msg.size()) == 1;
}

// True when the bytes are the one proper encoding of a curve point. The top bit of the last byte
// is the sign of x and the rest is y; x^2 is then worked out as u / v and must have a square root
// mod p.
bool ed25519_canonical_point(std::span<const uint8_t, 32> enc) {
  std::array<uint8_t, 32> ybytes{};
  std::copy(enc.begin(), enc.end(), ybytes.begin());
  const bool sign = (ybytes[31] & 0x80) != 0;
  ybytes[31] &= 0x7f;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y = bn_le(ybytes.data(), 32), one(BN_new()), d(BN_new()), t(BN_new()),
                  u(BN_new()), v(BN_new()), x2(BN_new()), e(BN_new()), r(BN_new());
  if (!ctx || !p || !y || !one || !d || !t || !u || !v || !x2 || !e || !r) return false;
  // p = 2^255 - 19
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19) || !BN_one(one.get())) return false;
  // y = p would be a second encoding of y = 0, so values from p up are refused.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = -121665 / 121666 mod p
  if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) ||
      !BN_mul_word(d.get(), 121665) || !BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()))
    return false;
  // u = y^2 - 1, v = d*y^2 + 1
  if (!BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get()) ||
      !BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get()) ||
      !BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get()) ||
      !BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()))
    return false;
  // v is never 0 for y below p (d is not a square), so the inverse exists.
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) ||
      !BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get()))
    return false;
  // x = 0 has no negative, so its sign bit must be clear: y = 1 gives u = 0 and passes only
  // without the sign.
  if (BN_is_zero(x2.get())) return !sign;
  // Euler's criterion: x^2 is a square exactly when (x^2)^((p-1)/2) = 1.
  if (!BN_copy(e.get(), p.get()) || !BN_sub_word(e.get(), 1) || !BN_rshift1(e.get(), e.get()) ||
      !BN_mod_exp(r.get(), x2.get(), e.get(), p.get(), ctx.get()))
    return false;
  // The sign needs no check here: a nonzero x and p - x differ in parity, so either sign names a
  // point.
  return BN_is_one(r.get());
}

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
  // RAND_bytes takes an int length, so a larger span is refused before the cast could change it.
  return out.size() <= 0x7fffffff && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace vantrel
