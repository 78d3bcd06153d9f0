// The child-process runner and the decoding of tool output.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/platform.hpp"

namespace vantrel {
namespace {

TEST(RunChild, CapturesBothStreamsAndExitStatus) {
  auto r = run_child({"sh", "-c", "printf 'out\\n'; printf 'err' >&2; exit 3"}, 10);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err");
}

// No shell sits in between: one would run $(id) and expand the star. printf repeats its format for
// each argument, so every bar marks the end of one.
TEST(RunChild, ArgumentsReachTheProgramUninterpreted) {
  auto r = run_child({"printf", "%s|", "a b", "$(id)", "*", "x;y"}, 10);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.out, "a b|$(id)|*|x;y|");
}

TEST(RunChild, EnvironmentReplacedWhenGiven) {
  // The given list replaces the environment instead of adding to it, which is why HOME prints as
  // nothing and PATH has to be listed.
  std::vector<std::string> env{"VANTREL_PROBE=42", "PATH=/usr/bin:/bin"};
  auto r =
      run_child({"sh", "-c", "printf '%s' \"$VANTREL_PROBE\"; printf '%s' \"$HOME\""}, 10, &env);
  EXPECT_EQ(r.out, "42");
}

TEST(RunChild, MissingProgramDoesNotStart) {
  auto r = run_child({"vantrel-no-such-program"}, 10);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
}

bool gone(int pid) {
  // Dead, or a zombie nobody reaped yet.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  // The process has no entry in /proc any more.
  if (!std::getline(in, stat)) return true;
  // The program name stands in parentheses and may itself contain blanks or a closing one, so the
  // search runs from the end. In "123 (sleep) Z" the state letter is two places after the last
  // parenthesis.
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

TEST(RunChild, TimeOutKillsTheWholeGroup) {
  auto t0 = std::chrono::steady_clock::now();
  // The helper it starts keeps the output open; it must die with its parent.
  auto r = run_child({"sh", "-c", "sleep 30 & echo $!; sleep 30"}, 0.3);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  // Killing the shell alone would leave the helper holding the pipe for its full 30 seconds, well
  // past this bound.
  EXPECT_LT(took, 10.0);
  int helper = std::stoi(r.out);
  // The killed helper may take a moment to disappear, so it gets up to 100 waits of 10 ms.
  for (int i = 0; i < 100 && !gone(helper); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone(helper)) << "helper " << helper << " outlived the time-out";
}

TEST(RunChild, OutputInTheConsoleCodePageIsDecoded) {
  // A lone 0x87 cannot start a UTF-8 character, so the text falls through to the code page.
  auto r = run_child({"printf", "\\207ok"}, 10);  // 0x87: c-cedilla in code page 857
  EXPECT_EQ(r.out, "çok");
}

TEST(DecodeOutput, FallsBackThroughTheCodePages) {
  // The order is UTF-8, code page 857, 1254, then ISO 8859-1. One undefined byte rejects a page
  // for the whole text: 0xD5 sends all four bytes of the third case to 1254.
  struct Case {
    std::string bytes, text, why;
  } cases[] = {
      {"Güvenlik duvarı", "Güvenlik duvarı", "UTF-8 is kept"},
      {"\x4B\x75\x72\x61\x6C\x20\x61\x64\x8D\x3A\x20\x80\x61\x6C\x8D\x9F\x6D\x61\x20\x61\xA7\x8D",
       "Kural adı: Çalışma ağı", "code page 857"},
      {"\xDE\xDD\x80\xD5", "Şİ€Õ", "0xD5 is undefined in 857: 1254"},
      {"\x81\xD5", "\u0081Õ", "undefined in both: ISO 8859-1"},
      {"\xC0\xAF", "└»", "an overlong form is not UTF-8"},
      {"\xED\xA0\x80", "ÿáÇ", "an encoded surrogate is not UTF-8 (857 reads it)"},
      {"", "", "empty"},
  };
  for (auto& c : cases) EXPECT_EQ(decode_output(c.bytes), c.text) << c.why;
}

TEST(DecodeOutput, TablesCoverEveryDefinedByte) {
  int undefined_857 = 0, undefined_1254 = 0;
  for (int b = 0x80; b < 0x100; ++b) {
    std::string one(1, char(b));
    auto a = decode_cp857(one);
    auto c = decode_cp1254(one);
    undefined_857 += !a;
    undefined_1254 += !c;
    if (a) {
      // A byte of 0x80 or more should map to a character outside ASCII, which takes at least two
      // bytes in UTF-8.
      EXPECT_TRUE(is_utf8(*a) && a->size() >= 2) << b;
    }
    if (c) {
      EXPECT_TRUE(is_utf8(*c) && c->size() >= 2) << b;
    }
    // ISO 8859-1 has a character for every byte, so it can serve as the last resort.
    EXPECT_TRUE(is_utf8(decode_latin1(one)));
  }
  EXPECT_EQ(undefined_857, 3);   // D5, E7, F2
  EXPECT_EQ(undefined_1254, 7);  // 81, 8D, 8E, 8F, 90, 9D, 9E
}

}  // namespace
}  // namespace vantrel
