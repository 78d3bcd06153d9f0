/*
 * Checks the Ed25519 verifier against published vectors and against input that it has to refuse,
 * then the hex decoder on which those checks rest. Keys, messages and signatures are written as
 * hex and decoded by the shared helpers. The refusal cases are built by taking a valid signature
 * apart into its halves R and S and swapping in other numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/ed25519_hex.hpp"
#include "online/updater.hpp"

namespace vantrel {
namespace {

using test::hex;
using test::verify;

// All three are hex. A signature is 64 bytes, R first and then S, so S starts at hex digit 64.
struct Vector {
  const char* pub;
  const char* msg;
  const char* sig;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector RFC[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, RfcVectorsVerifyAndAnyChangeFails) {
  for (const Vector& v : RFC) {
    EXPECT_TRUE(verify(v.pub, v.msg, v.sig)) << v.pub;
    // Another message, a flipped signature bit, a flipped key bit.
    EXPECT_FALSE(verify(v.pub, std::string(v.msg) + "00", v.sig));
    auto sig = hex(v.sig);
    // Byte 10 lies in R, the first 32 bytes.
    sig[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(hex(v.pub), hex(v.msg), sig));
    auto pub = hex(v.pub);
    pub[3] ^= 4;
    EXPECT_FALSE(ed25519_verify(pub, hex(v.msg), hex(v.sig)));
  }
}

// Little-endian 32-byte numbers written as hex.
const std::string P =
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";  // 2^255-19
// Equals 1 modulo p, so it names the same y as IDENTITY in a second spelling. A key or R has to be
// below p.
const std::string P_PLUS_1 = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
// The order of the base point. Adding it to S leaves [S]B the same, so the equation cannot tell S
// from S + L; only the check that S is below L can.
const std::string L = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const std::string IDENTITY = "0100000000000000000000000000000000000000000000000000000000000000";
const std::string ZERO = std::string(64, '0');

// S + L for the signature of test 1 (S is far below 2^255, so no carry leaves 32 bytes).
std::string s_plus_l(const std::string& sig_hex) {
  auto s = hex(sig_hex.substr(64));
  auto l = hex(L);
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    // Little-endian, so the carry runs from the first byte up. Test 1 begins 0x5f + 0xed = 0x14c:
    // 0x4c is stored and 1 carried, then 0xb8 + 0xd3 + 1 = 0x18c.
    const unsigned sum = s[i] + l[i] + carry;
    s[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  static const char* d = "0123456789abcdef";
  // R is kept as it was; only S is written anew.
  std::string out = sig_hex.substr(0, 64);
  for (uint8_t b : s) {
    out += d[b >> 4];
    out += d[b & 15];
  }
  return out;
}

TEST(Ed25519, NonCanonicalEncodingsAndWrongLengthsAreRefused) {
  const Vector& v = RFC[0];
  const std::string r = std::string(v.sig).substr(0, 64);
  const std::string s = std::string(v.sig).substr(64);
  struct Case {
    const char* what;
    std::string pub, sig;
  };
  // Dropping two hex digits or adding "00" makes a key or signature one byte too short or too
  // long.
  const Case cases[] = {
      {"key with y = p", P, v.sig},
      {"key with y = p + 1 (the point y = 1 written again)", P_PLUS_1, v.sig},
      {"key y = 1 with the sign bit set on x = 0",
       "0100000000000000000000000000000000000000000000000000000000000080", v.sig},
      {"key y = 2 is not on the curve",
       "0200000000000000000000000000000000000000000000000000000000000000", v.sig},
      {"R with y = p", v.pub, P + s},
      {"R not on the curve", v.pub,
       "0200000000000000000000000000000000000000000000000000000000000000" + s},
      {"S = L", v.pub, r + L},
      {"S + L", v.pub, s_plus_l(v.sig)},
      // Encodings the equation would take for the identity: only the encoding checks stop them.
      {"key y = p + 1 for the identity", P_PLUS_1, IDENTITY + ZERO},
      {"R y = p + 1 for the identity", IDENTITY, P_PLUS_1 + ZERO},
      {"S = L with the identity", IDENTITY, IDENTITY + L},
      {"short key", std::string(v.pub).substr(2), v.sig},
      {"long key", std::string(v.pub) + "00", v.sig},
      {"short signature", v.pub, std::string(v.sig).substr(2)},
      {"long signature", v.pub, std::string(v.sig) + "00"},
  };
  // Each case is tried with the message of test 1, which is empty.
  for (const Case& c : cases) EXPECT_FALSE(verify(c.pub, v.msg, c.sig)) << c.what;
}

TEST(Hex, EitherCaseDecodesAndAnythingElseDoesNot) {
  EXPECT_EQ(decode_hex("00aBfF"), (std::vector<uint8_t>{0x00, 0xab, 0xff}));
  // Empty input is a valid result, not a failure; the empty message of the first RFC vector needs
  // this.
  EXPECT_EQ(decode_hex(""), std::vector<uint8_t>{});
  // An odd number of digits has no whole last byte. Prefixes and spaces are not skipped either.
  EXPECT_FALSE(decode_hex("abc"));
  EXPECT_FALSE(decode_hex("zz"));
  EXPECT_FALSE(decode_hex("0x12"));
  EXPECT_FALSE(decode_hex(" 1"));
}

}  // namespace
}  // namespace vantrel
