#pragma once
// Signature checks written as the hex of the published test vectors.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "online/updater.hpp"

namespace vantrel::test {

inline std::vector<uint8_t> hex(std::string_view h) {
  auto v = decode_hex(h);
  EXPECT_TRUE(v.has_value()) << h;
  return v.value_or(std::vector<uint8_t>{});
}

inline bool verify(std::string_view pub, std::string_view msg, std::string_view sig) {
  return ed25519_verify(hex(pub), hex(msg), hex(sig));
}

}  // namespace vantrel::test
