/*
 * Follows an error from its throw to the request that reports it. The first test reads type,
 * message, frames and signature straight from an exception pointer; the others build a
 * CrashReporter on a fake service and look at what arrives there. Reports are grouped by a
 * signature that depends on the place of the throw and not on the message, which is what limits
 * repeats. Sending goes on in the background, so tests call wait_idle before they count requests.
 */
#include "online/crash.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "fakes/maker_service.hpp"
#include "online/service.hpp"
#include "platform/fake/clock.hpp"
#include "platform/thread.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using fakes::FakeMakerService;
using fakes::FakeReply;

// These functions throw the same type, so their signatures can differ only by place. Kept out of
// line, each has a frame of its own whose name can be found in a trace.
[[gnu::noinline]] void throw_here_a() { throw std::runtime_error("a"); }
[[gnu::noinline]] void throw_here_b() { throw std::runtime_error("b"); }
[[gnu::noinline]] void throw_here_c() { throw std::runtime_error("c"); }
[[gnu::noinline]] void throw_here_d() { throw std::runtime_error("d"); }
[[gnu::noinline]] void throw_here_e() { throw std::runtime_error("e"); }
[[gnu::noinline]] void throw_here_f() { throw std::runtime_error("f"); }
// One throw site for changing messages, used to show that the message has no part in the
// signature.
[[gnu::noinline]] void throw_with(const std::string& message) { throw std::logic_error(message); }

// Runs f on the calling thread and hands back what it threw, or null if it returned normally.
// Staying on this thread matters because the frames of a throw are looked up per thread.
template <class F>
std::exception_ptr caught(F f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(CrashTrace, ThrowSiteGivesFramesTypeAndSignature) {
  auto e = caught([] { throw_here_a(); });
  EXPECT_EQ(error_type(e), "std::runtime_error");
  EXPECT_EQ(error_message(e), "a");
  const auto frames = error_frames(e);
  ASSERT_FALSE(frames.empty());
  bool named = false;
  // Any frame will do: others may come before or after the throwing function.
  for (const auto& f : frames)
    named = named || f.function.find("throw_here_a") != std::string::npos;
  EXPECT_TRUE(named);
  const std::string trace = error_trace(e);
  EXPECT_NE(trace.find("throw_here_a"), std::string::npos);
  // The last line of the trace is the type and message. If there were no newline, rfind would give
  // npos, and npos + 1 is 0, so the whole text would be compared.
  EXPECT_EQ(trace.substr(trace.rfind('\n') + 1), "std::runtime_error: a");
  // Same place, another message: the same signature; another place: another.
  const auto sig = [](std::exception_ptr x) {
    // Reads the frames directly after the throw, before another one on this thread can take their
    // place.
    return error_signature(error_type(x), error_frames(x));
  };
  EXPECT_EQ(sig(caught([] { throw_with("one"); })), sig(caught([] { throw_with("two"); })));
  EXPECT_NE(sig(caught([] { throw_here_a(); })), sig(caught([] { throw_here_b(); })));
  // Only the form is checked, 16 lower-case hex digits: other runtime_errors have been thrown
  // since e, so the frames may no longer be its own.
  EXPECT_TRUE(std::regex_match(sig(e), std::regex("[0-9a-f]{16}")));
  // Frames are those of this thread's last throw of the same type only.
  auto other = caught([] { throw 42; });
  caught([] { throw_here_b(); });
  EXPECT_TRUE(error_frames(other).empty());
  // The type comes from the exception itself and outlives the loss of the frames.
  EXPECT_EQ(error_type(other), "int");
}

class CrashService : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ca_bundle(service.server().ca_file().string());
    ASSERT_TRUE(set_site(service.origin()));
    tmp = test::make_temp_dir("crash");
  }
  void TearDown() override {
    set_site("");
    set_ca_bundle("");
    std::filesystem::remove_all(tmp);
  }
  // A fixed user makes the scrubbing predictable, and the fake clock the uptime.
  CrashOptions options() {
    CrashOptions o;
    o.user = "player1";
    o.clock = clock;
    return o;
  }
  FakeMakerService service;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::filesystem::path tmp;
};

TEST_F(CrashService, OncePerErrorAndAtMostFivePerRun) {
  Settings settings;
  CrashReporter crash(settings.root(), {}, {}, options());
  EXPECT_TRUE(crash.enabled());
  // The same throw site three times: the first is taken, the repeats are refused.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(crash.report(caught([] { throw_with("x"); }), "hub"), i == 0);
  // With the error above already counted, four of these five fit under the limit of five. The
  // fifth is refused although its signature is new, and so is throw_here_f after it.
  const std::vector<void (*)()> places = {throw_here_a, throw_here_b, throw_here_c, throw_here_d,
                                          throw_here_e};
  std::vector<bool> taken;
  for (auto place : places) taken.push_back(crash.report(caught(place), "hub"));
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_FALSE(crash.report(caught(throw_here_f), "hub"));
  EXPECT_EQ(crash.count(), 5);
  crash.wait_idle();
  ASSERT_TRUE(service.server().wait_for_requests(5));
  const auto sent = service.crashes();
  ASSERT_EQ(sent.size(), 5u);
  // A set drops duplicates, so a size of five shows that no error was sent twice.
  std::set<std::string> sigs;
  for (const auto& r : sent) sigs.insert(r["sig"].get<std::string>());
  EXPECT_EQ(sigs.size(), 5u);
  for (const auto& req : service.server().requests()) {
    EXPECT_EQ(req.header("User-Agent"), "Vantrel/1.4.0");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
  }
}

TEST_F(CrashService, PayloadKeysLimitsAndScrubbing) {
  Settings settings;
  CrashReporter crash(settings.root(), {}, {}, options());
  // Uptime counts from the reporter's construction, so the clock moves afterwards; 42.7 seconds
  // are reported as 42.
  clock->advance(42.7);
  // 19 characters of path and 800 of filler, well over the 500 that a message may have.
  const std::string long_message = "C:/Users/player1/x " + std::string(800, 'm');
  Json p = crash.payload(caught([&] { throw_with(long_message); }), std::string(70, 'w'));
  std::vector<std::string> keys;
  for (auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"product", "version", "where", "kind", "message",
                                            "trace", "sig", "os", "frozen", "uptime"}));
  EXPECT_EQ(p["product"], "vantrel");
  EXPECT_EQ(p["version"], "1.4.0");
  EXPECT_EQ(p["where"], std::string(60, 'w'));
  EXPECT_EQ(p["kind"], "std::logic_error");
  // Messages are scrubbed before they are cut. The other way round, turning "player1" into "~"
  // would leave 494 characters.
  EXPECT_EQ(p["message"].get<std::string>().size(), 500u);
  // rfind with position 0 tests only the start of the string.
  EXPECT_EQ(p["message"].get<std::string>().rfind("C:/Users/~/x ", 0), 0u);
  EXPECT_EQ(p["trace"].get<std::string>().find("player1"), std::string::npos);
  EXPECT_LE(p["os"].get<std::string>().size(), 80u);
  EXPECT_EQ(p["frozen"], false);
  EXPECT_EQ(p["uptime"], 42);
  // A trace given by the caller is cut to its last 12000 characters, then scrubbed.
  Json q = crash.payload(caught([] { throw_here_a(); }), "ui",
                         std::string(13000, 't') + " /home/player1/z");
  // The added path has 16 characters, so 12000 - 16 = 11984 of the filler survive the cut.
  // Scrubbing then shortens the path to 10 without letting more filler in.
  EXPECT_EQ(q["trace"].get<std::string>(), std::string(11984, 't') + " /home/~/z");
}

TEST_F(CrashService, SwitchedOffReportsNothingButFeedbackStillGoes) {
  Settings settings;
  settings.root().set("crash_reports", false);
  CrashReporter crash(settings.root(), {}, {}, options());
  EXPECT_FALSE(crash.enabled());
  EXPECT_FALSE(crash.report(caught(throw_here_a), "hub"));

  const auto log = tmp / "vantrel.log";
  {
    std::ofstream out(log);
    // Of these 300 lines the last 200 are sent, 101 to 300, with the user folder scrubbed in each.
    for (int i = 1; i <= 300; ++i) out << "line " << i << " C:\\Users\\player1\\x\n";
  }
  // The text is trimmed at both ends and scrubbed like any other message. On success the result's
  // text is the reference that the service gave.
  FeedbackResult r = crash.feedback("  the meter froze, player1 here  ", log);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "R-1");
  ASSERT_EQ(service.crashes().size(), 1u);
  Json fb = service.crashes()[0];
  EXPECT_EQ(fb["where"], "feedback");
  EXPECT_EQ(fb["kind"], "Feedback");
  EXPECT_EQ(fb["message"], "the meter froze, ~ here");
  const std::string trace = fb["trace"];
  EXPECT_EQ(trace.rfind("line 101 C:\\Users\\~\\x\n", 0), 0u) << trace.substr(0, 40);
  EXPECT_NE(trace.find("line 300"), std::string::npos);
  EXPECT_EQ(trace.find("line 100 "), std::string::npos);
  EXPECT_TRUE(std::regex_match(fb["sig"].get<std::string>(), std::regex("[0-9a-f]{16}")));
  // Feedback does not use up any of the run's five reports.
  EXPECT_EQ(crash.count(), 0);

  // Without a log, an unreadable one, failures.
  EXPECT_TRUE(crash.feedback("no log please", {}).ok);
  EXPECT_EQ(service.crashes().back()["trace"], "");
  // A log that cannot be read costs only the trace; the feedback itself still goes out.
  EXPECT_TRUE(crash.feedback("gone log", tmp / "missing.log").ok);
  EXPECT_EQ(service.crashes().back()["trace"], "");
  service.answer("/api/v1/crash", FakeReply{500, "{}"});
  EXPECT_EQ(crash.feedback("again", {}).text, "HTTP 500");
  // Status 200 alone is not success: the answer has to be readable too.
  service.answer("/api/v1/crash", FakeReply{200, "not json"});
  r = crash.feedback("again", {});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.text.empty());
}

TEST_F(CrashService, ThreadErrorsReachTheServiceThroughTheHook) {
  Settings settings;
  CrashReporter crash(settings.root(), {}, {}, options());
  // From here on, an error that escapes a thread made by start_thread goes to this reporter,
  // marked with the thread's name.
  crash.install();
  {
    // The thread is joined at the end of this block, so its error has been handed over before
    // wait_idle is called.
    auto t = start_thread(
        "parti", [](std::string_view) {}, [](std::stop_token) { throw_here_c(); });
  }
  crash.wait_idle();
  ASSERT_TRUE(service.server().wait_for_requests(1));
  ASSERT_EQ(service.crashes().size(), 1u);
  EXPECT_EQ(service.crashes()[0]["where"], "thread:parti");
  EXPECT_NE(service.crashes()[0]["trace"].get<std::string>().find("throw_here_c"),
            std::string::npos);
}

}  // namespace
}  // namespace vantrel
