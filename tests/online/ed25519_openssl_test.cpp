// The verifier as the OpenSSL backend answers it: small-order keys get the cofactorless equation
// alone, and keys that OpenSSL makes at run time verify.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/release.hpp"
#include "online/ed25519_hex.hpp"
#include "online/updater.hpp"

namespace vantrel {
namespace {

using test::hex;
using test::verify;

const std::string IDENTITY = "0100000000000000000000000000000000000000000000000000000000000000";
const std::string ZERO = std::string(64, '0');

TEST(Ed25519, SmallOrderPointsGetNoFurtherTest) {
  // Identity key, identity R and S = 0 satisfy [S]B = R + [k]A for every message; the
  // cofactorless equation takes it and nothing more is asked of small-order points.
  EXPECT_TRUE(verify(IDENTITY, "", IDENTITY + ZERO));
  EXPECT_TRUE(verify(IDENTITY, "76616e7472656c", IDENTITY + ZERO));
  // y = 0 is a point of order 4: with R the identity it does not satisfy the equation.
  EXPECT_FALSE(verify(ZERO, "76616e7472656c", IDENTITY + ZERO));
}

TEST(Ed25519, KeysMadeAtRunTimeSignAndVerify) {
  fakes::SigningKey key, other;
  const std::string msg = "vantrel|1.5.0|00|12";
  const std::string sig = key.sign_hex(msg);
  std::vector<uint8_t> m(msg.begin(), msg.end());
  EXPECT_TRUE(ed25519_verify(hex(key.public_hex()), m, hex(sig)));
  EXPECT_FALSE(ed25519_verify(hex(other.public_hex()), m, hex(sig)));
}

}  // namespace
}  // namespace vantrel
