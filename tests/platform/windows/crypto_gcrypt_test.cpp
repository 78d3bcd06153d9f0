// The libgcrypt form of the crypto seam: the signature and point checks the updater relies on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.hpp"

namespace vantrel {
namespace {

std::vector<uint8_t> hex(std::string_view h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

struct Vector {
  const char* pub;
  const char* msg;
  const char* sig;
};

// Two of the published Ed25519 test vectors: an empty message and a one-byte one.
const Vector VECTORS[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(GcryptSeam, Ed25519AcceptsGoodAndRefusesAlteredSignatures) {
  for (const Vector& v : VECTORS) {
    SCOPED_TRACE(v.pub);
    const auto pub = hex(v.pub), msg = hex(v.msg), sig = hex(v.sig);
    const std::span<const uint8_t, 32> key(pub.data(), 32);
    EXPECT_TRUE(ed25519_library_verify(key, msg, std::span<const uint8_t, 64>(sig.data(), 64)));
    EXPECT_TRUE(ed25519_canonical_point(key));
    EXPECT_TRUE(ed25519_canonical_point(std::span<const uint8_t, 32>(sig.data(), 32)));
    auto bad = sig;
    bad[40] ^= 1;
    EXPECT_FALSE(ed25519_library_verify(key, msg, std::span<const uint8_t, 64>(bad.data(), 64)));
    auto other = msg;
    other.push_back(0);
    EXPECT_FALSE(ed25519_library_verify(key, other, std::span<const uint8_t, 64>(sig.data(), 64)));
  }
}

TEST(GcryptSeam, PointCheckRefusesNonCanonicalEncodings) {
  // y = p (2^255 - 19) is y = 0 written above the field's size.
  std::array<uint8_t, 32> y_is_p{};
  y_is_p.fill(0xff);
  y_is_p[0] = 0xed;
  y_is_p[31] = 0x7f;
  EXPECT_FALSE(ed25519_canonical_point(y_is_p));
  // y = 1 is the neutral point, whose x is 0: a sign bit on it is a second spelling.
  std::array<uint8_t, 32> one{};
  one[0] = 1;
  EXPECT_TRUE(ed25519_canonical_point(one));
  one[31] = 0x80;
  EXPECT_FALSE(ed25519_canonical_point(one));
}

// The library ends the process when it verifies under a key with a zero coordinate; the seam
// refuses those keys, as written and as spelled again above the field's size.
TEST(GcryptSeam, KeysWithAZeroCoordinateAreRefused) {
  const char* keys[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // y = 1, the identity
      "0000000000000000000000000000000000000000000000000000000000000000",  // y = 0, order 4
      "0000000000000000000000000000000000000000000000000000000000000080",  // y = 0, other x
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = -1, order 2
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
  };
  // R the identity and S = 0: what the identity key takes for every message.
  auto sig = hex("0100000000000000000000000000000000000000000000000000000000000000");
  sig.resize(64, 0);
  const auto msg = hex("76616e7472656c");
  for (const char* k : keys) {
    const auto pub = hex(k);
    EXPECT_FALSE(ed25519_library_verify(std::span<const uint8_t, 32>(pub.data(), 32), msg,
                                        std::span<const uint8_t, 64>(sig.data(), 64)))
        << k;
  }
}

TEST(GcryptSeam, StreamedSha256MatchesOneShot) {
  const std::string text(100000, 'x');
  Sha256Stream s;
  for (size_t off = 0; off < text.size(); off += 4096)
    s.update(std::string_view(text).substr(off, 4096));
  EXPECT_EQ(s.finish(), sha256(text));
  const Sha256Digest empty = Sha256Stream().finish();
  EXPECT_EQ(hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
            std::vector<uint8_t>(empty.begin(), empty.end()));
}

}  // namespace
}  // namespace vantrel
