/*
 * Checks the exact bytes of one message: opcode and length as 32-bit little-endian numbers, then
 * JSON of 10 bytes, ş counting as two.
 */
#include <gtest/gtest.h>

#include <string>

#include "outputs/presence.hpp"
#include "shell/json.hpp"

namespace vantrel {
namespace {

TEST(PresenceMessage, HeaderIsOpcodeAndBodyLengthLittleEndian) {
  const std::string m = presence_message(OP_FRAME, Json{{"a", "ş"}});
  const std::string body = "{\"a\":\"ş\"}";
  ASSERT_EQ(m.size(), 8 + body.size());
  EXPECT_EQ(m.substr(0, 8), std::string("\x01\0\0\0\x0a\0\0\0", 8));
  EXPECT_EQ(m.substr(8), body);
}

}  // namespace
}  // namespace vantrel
