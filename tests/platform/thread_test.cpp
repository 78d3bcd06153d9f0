// The one thread starter: the name the system shows, an escaping error logged and handed to the
// hook without ending the process, and the stop its owner's join sends.

#include "platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {
namespace {

std::string own_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(StartThread, NamesTheThreadWithinTheSystemsLimit) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"merkez", "merkez"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"sixteen-bytes-xx", "sixteen-bytes-x"},
      // "ş" is the 15th and 16th byte: cut before it rather than through it.
      {"abcdefghijklmnş", "abcdefghijklmn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown;
    start_thread(c.name, {}, [&](std::stop_token) { shown = own_name(); }).join();
    EXPECT_EQ(shown, c.shown);
  }
  const std::string mine = own_name();
  std::string inherited;
  start_thread("", {}, [&](std::stop_token) { inherited = own_name(); }).join();
  EXPECT_EQ(inherited, mine) << "an empty name leaves the inherited one";
}

TEST(StartThread, AnEscapingErrorIsLoggedInOneFormAndReachesTheHook) {
  std::mutex mu;
  std::vector<std::string> lines, hooked;
  set_thread_error_hook([&](std::string_view thread, std::exception_ptr error) {
    std::lock_guard lock(mu);
    hooked.push_back(std::string(thread) + " -> " + describe_error(error));
  });
  LogFn log = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  };
  start_thread("merkez", log, [](std::stop_token) { throw std::runtime_error("boom"); }).join();
  start_thread("oynatma", log, [](std::stop_token) { throw 42; }).join();
  start_thread("", log, [](std::stop_token) { throw std::out_of_range("index"); }).join();
  start_thread("izleyici", log, [](std::stop_token) {}).join();
  set_thread_error_hook({});

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "İş parçacığı hatası (merkez): std::runtime_error: boom",
                       "İş parçacığı hatası (oynatma): bilinmeyen hata",
                       "İş parçacığı hatası: std::out_of_range: index",
                   }));
  EXPECT_EQ(hooked, (std::vector<std::string>{"merkez -> std::runtime_error: boom",
                                              "oynatma -> bilinmeyen hata",
                                              " -> std::out_of_range: index"}));

  // Without a log the line goes to standard error, and a failing hook is swallowed.
  set_thread_error_hook([](std::string_view, std::exception_ptr) { throw 1; });
  ::testing::internal::CaptureStderr();
  start_thread("isleyici", {}, [](std::stop_token) { throw std::logic_error("x"); }).join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "İş parçacığı hatası (isleyici): std::logic_error: x\n");
  set_thread_error_hook({});
}

TEST(StartThread, TheOwnersJoinStopsTheBody) {
  bool saw_stop = false;
  {
    std::jthread t = start_thread("bekleyen", {}, [&](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      saw_stop = stop.stop_requested();
    });
  }  // the jthread asks for the stop and joins here
  EXPECT_TRUE(saw_stop);
}

}  // namespace
}  // namespace vantrel
