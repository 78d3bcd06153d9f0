#include <gtest/gtest.h>

#include <string>

#include "online/http.hpp"
#include "online/json.hpp"
#include "shell/json.hpp"

namespace vantrel {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8LossyTest, ReplacesEachBrokenSequenceOnce) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Öldürüldü ğış 😀", "Öldürüldü ğış 😀"},
      {"\x80", R},
      {"a\xE2\x82", "a" + R},  // cut at the end
      {"\xE2\x82"
       "A",
       R + "A"},                            // cut before another character
      {"\xC0\xAF", R + R},                  // overlong
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},
      {"a\xE0\x80"
       "b",
       "a" + R + R + "b"},
      {"\xFF\xFE", R + R},
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(FormEncodeTest, EncodesLikeAFormBody) {
  EXPECT_EQ(form_encode({{"keyword", "Ayşe Nur"}, {"page", "1"}, {"x", "a&b=c+d/~*"}}),
            "keyword=Ay%C5%9Fe+Nur&page=1&x=a%26b%3Dc%2Bd%2F~%2A");
  EXPECT_EQ(form_encode({{"email", "a@b.c"}, {"password", ""}, {"device", "Vantrel 1.4.0 · PC"}}),
            "email=a%40b.c&password=&device=Vantrel+1.4.0+%C2%B7+PC");
  EXPECT_EQ(form_encode({}), "");
}

TEST(PercentDecodeTest, DecodesEscapesAndKeepsTheRest) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"abc%3D%3d", "abc=="}, {"%C5%9F", "ş"},  {"a+b", "a+b"}, {"100%", "100%"},
      {"%4", "%4"},           {"%zz1", "%zz1"}, {"%%41", "%A"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(RedactUrlTest, HidesEverySecretAndKeepsTheRest) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"https://api.telegram.org/bot123456:AAF-secret_x/sendPhoto",
       "https://api.telegram.org/bot***/sendPhoto"},
      {"https://api.telegram.org/bot123456:AAF/getUpdates?offset=5",
       "https://api.telegram.org/bot***/getUpdates?offset=5"},
      {"https://discord.com/api/webhooks/1100220033/Zx-token_9",
       "https://discord.com/api/webhooks/1100220033/***"},
      {"https://discord.com/api/v10/webhooks/1100/tok?wait=true",
       "https://discord.com/api/v10/webhooks/1100/***?wait=true"},
      {"https://user:pa55@example.org/p", "https://***@example.org/p"},
      {"https://x.org/api?token=abc&page=2&api_key=k&Signature=s&sessionId=9",
       "https://x.org/api?token=***&page=2&api_key=***&Signature=***&sessionId=***"},
      {"https://x.org/api/v1/bosses?server=2001", "https://x.org/api/v1/bosses?server=2001"},
      {"https://x.org/bottles/3", "https://x.org/bottles/3"},
      {"https://x.org/api/v1/products/vantrel/latest?channel=beta",
       "https://x.org/api/v1/products/vantrel/latest?channel=beta"},
      {"https://x.org", "https://x.org"},
      {"https://x.org/a#frag", "https://x.org/a#frag"},
      {"/bot99:abc/sendMessage", "/bot***/sendMessage"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.in), c.out) << c.in;
}

TEST(JsonAsciiTest, EscapesNonAsciiAndKeepsOrderAndIntegers) {
  Json j;
  j["name"] = "Ayşe";
  j["dps"] = 12345;
  j["ratio"] = 0.5;
  j["boss"] = "Kral 😀";
  j["bad"] = "a\xff";
  EXPECT_EQ(
      dump_json_ascii(j),
      R"({"name":"Ay\u015fe","dps":12345,"ratio":0.5,"boss":"Kral \ud83d\ude00","bad":"a\ufffd"})");
}

}  // namespace
}  // namespace vantrel
