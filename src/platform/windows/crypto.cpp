#include "platform/crypto.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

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

struct Mpi {
  gcry_mpi_t m = gcry_mpi_new(0);
  Mpi() = default;
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  ~Mpi() { gcry_mpi_release(m); }
  operator gcry_mpi_t() const { return m; }
};

struct Sexp {
  gcry_sexp_t s = nullptr;
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(s); }
};

// Whether the key has a zero coordinate: y = 0, 1 or -1 (the points of order 4, 1 and 2). This
// library ends the process on a size check of its field arithmetic when it verifies under such
// a key, and under it anybody can make a signature of any message.
bool zero_coordinate_key(std::span<const uint8_t, 32> enc) {
  // The library reads big-endian; the encoding is little-endian, the sign of x in the top bit.
  std::array<uint8_t, 32> ybytes{};
  std::reverse_copy(enc.begin(), enc.end(), ybytes.begin());
  ybytes[0] &= 0x7f;
  gcry_mpi_t scanned = nullptr;
  if (gcry_mpi_scan(&scanned, GCRYMPI_FMT_USG, ybytes.data(), ybytes.size(), nullptr) != 0)
    return true;
  Mpi y, p;
  gcry_mpi_set(y, scanned);
  gcry_mpi_release(scanned);
  gcry_mpi_set_ui(p, 0);
  gcry_mpi_set_bit(p, 255);
  gcry_mpi_sub_ui(p, p, 19);
  gcry_mpi_mod(y, y, p);
  gcry_mpi_add_ui(y, y, 1);
  gcry_mpi_mod(y, y, p);  // y + 1: 1, 2 or 0 for the three
  return gcry_mpi_cmp_ui(y, 2) <= 0;
}

}  // namespace

struct Sha256Stream::State {
  gcry_md_hd_t md = nullptr;
  ~State() { gcry_md_close(md); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  ready();
  if (gcry_md_open(&state_->md, GCRY_MD_SHA256, 0) != 0)
    throw std::runtime_error("SHA-256 unavailable");
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  gcry_md_write(state_->md, bytes.data(), bytes.size());
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest d{};
  const unsigned char* r = gcry_md_read(state_->md, GCRY_MD_SHA256);
  if (r) std::copy(r, r + d.size(), d.begin());
  return d;
}

bool ed25519_library_verify(std::span<const uint8_t, 32> pub, std::span<const uint8_t> msg,
                            std::span<const uint8_t, 64> sig) {
  ready();
  if (zero_coordinate_key(pub)) return false;
  Sexp key, signature, data;
  if (gcry_sexp_build(&key.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      32, pub.data()) != 0 ||
      gcry_sexp_build(&signature.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, sig.data(), 32,
                      sig.data() + 32) != 0)
    return false;
  // A null pointer with length 0 is not a buffer to the builder; any valid address serves.
  static const uint8_t empty = 0;
  const uint8_t* m = msg.empty() ? &empty : msg.data();
  if (gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(msg.size()), m) != 0)
    return false;
  return gcry_pk_verify(signature.s, data.s, key.s) == 0;
}

bool ed25519_canonical_point(std::span<const uint8_t, 32> enc) {
  ready();
  // The library reads big-endian; the encoding is little-endian.
  std::array<uint8_t, 32> ybytes{};
  std::reverse_copy(enc.begin(), enc.end(), ybytes.begin());
  const bool sign = (ybytes[0] & 0x80) != 0;
  ybytes[0] &= 0x7f;

  gcry_mpi_t scanned = nullptr;
  if (gcry_mpi_scan(&scanned, GCRYMPI_FMT_USG, ybytes.data(), ybytes.size(), nullptr) != 0)
    return false;
  Mpi y, p, one, d, t, u, v, x2, e, r;
  gcry_mpi_set(y, scanned);
  gcry_mpi_release(scanned);
  // p = 2^255 - 19
  gcry_mpi_set_ui(p, 0);
  gcry_mpi_set_bit(p, 255);
  gcry_mpi_sub_ui(p, p, 19);
  gcry_mpi_set_ui(one, 1);
  if (gcry_mpi_cmp(y, p) >= 0) return false;
  // d = -121665 / 121666 mod p
  gcry_mpi_set_ui(t, 121666);
  if (!gcry_mpi_invm(d, t, p)) return false;
  gcry_mpi_mul_ui(d, d, 121665);
  gcry_mpi_mod(d, d, p);
  gcry_mpi_subm(d, p, d, p);
  // u = y^2 - 1, v = d*y^2 + 1
  gcry_mpi_mulm(t, y, y, p);
  gcry_mpi_subm(u, t, one, p);
  gcry_mpi_mulm(v, d, t, p);
  gcry_mpi_addm(v, v, one, p);
  // v is never 0 for y below p (d is not a square), so the inverse exists.
  if (!gcry_mpi_invm(t, v, p)) return false;
  gcry_mpi_mulm(x2, u, t, p);
  if (gcry_mpi_cmp_ui(x2, 0) == 0) return !sign;
  // Euler's criterion: x^2 is a square exactly when (x^2)^((p-1)/2) = 1.
  gcry_mpi_sub_ui(e, p, 1);
  gcry_mpi_rshift(e, e, 1);
  gcry_mpi_powm(r, x2, e, p);
  return gcry_mpi_cmp_ui(r, 1) == 0;
}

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
