#pragma once
// The one way a background thread starts: named, handed its stop token, and with an error that
// escapes its body caught, logged in one form and passed to the error hook, so that no exception
// ever ends the process. The owner keeps the returned std::jthread and joins it before anything
// the thread uses dies (its destructor asks for the stop and joins); a thread that must never hold
// up the end of the process is one whose owner says so and detaches it.

#include <cstddef>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/log.hpp"

namespace vantrel {

// Bytes of a thread name the system keeps.
inline constexpr size_t THREAD_NAME_MAX = 15;

// Names the calling thread for debuggers and process listings, cut to THREAD_NAME_MAX bytes on a
// character boundary. Failures are ignored.
void set_thread_name(std::string_view name);
// The calling thread's name as the system keeps it; "?" when it has none.
std::string current_thread_name();
// Whether the caller is the process's first thread.
bool on_main_thread();

// "<type>: <message>" of an error; "bilinmeyen hata" when it is not a std::exception.
std::string describe_error(std::exception_ptr error);

// Where an error that ended a thread goes besides the log: the place a crash reporter attaches.
// One for the process; none by default. `thread` is valid only during the call.
using ThreadErrorHook = std::function<void(std::string_view thread, std::exception_ptr error)>;
void set_thread_error_hook(ThreadErrorHook hook);

namespace detail {
void thread_begins(std::string_view name);
void thread_failed(std::string_view name, const LogFn& log, std::exception_ptr error) noexcept;
}  // namespace detail

// Runs `body(stop_token)` on a new thread named `name` (empty: it keeps the name it inherits). An
// error escaping `body` ends the thread and is logged as "İş parçacığı hatası (<name>): <type>:
// <message>" (on standard error when `log` is empty), then passed to the hook.
template <class Body>
[[nodiscard]] std::jthread start_thread(std::string name, LogFn log, Body body) {
  return std::jthread([name = std::move(name), log = std::move(log),
                       body = std::move(body)](std::stop_token stop) mutable {
    detail::thread_begins(name);
    try {
      body(std::move(stop));
    } catch (...) {
      detail::thread_failed(name, log, std::current_exception());
    }
  });
}

}  // namespace vantrel
