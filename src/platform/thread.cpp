/*
 * Turns an exception that ended a thread into one line of text and passes it on. thread_failed has
 * describe_error build the text, writes it to the log or standard error, then calls the
 * process-wide hook. hook_mu guards that hook, since it may be replaced while threads are failing.
 */
#include "platform/thread.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

namespace vantrel {
namespace {

std::mutex hook_mu;
ThreadErrorHook hook;

std::string demangled(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  // The demangled name is malloc'ed, or null on failure, and free accepts both.
  std::free(name);
  return out;
}

}  // namespace

std::string describe_error(std::exception_ptr error) {
  if (!error) return "bilinmeyen hata";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangled(typeid(e)) + ": " + e.what();
  } catch (...) {
    return "bilinmeyen hata";
  }
}

void set_thread_error_hook(ThreadErrorHook h) {
  std::lock_guard lock(hook_mu);
  hook = std::move(h);
}

namespace detail {

void thread_begins(std::string_view name) {
  if (!name.empty()) set_thread_name(name);
}

void thread_failed(std::string_view name, const LogFn& log, std::exception_ptr error) noexcept {
  try {
    std::string line = "İş parçacığı hatası";
    if (!name.empty()) line += " (" + std::string(name) + ")";
    line += ": " + describe_error(error);
    if (log) {
      log(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    // Copied under the lock but called after it is released, so the hook may itself call
    // set_thread_error_hook without deadlocking.
    ThreadErrorHook h;
    {
      std::lock_guard lock(hook_mu);
      h = hook;
    }
    if (h) h(name, error);
  } catch (...) {
    // A failing log or hook: nothing more can be said, and the thread still ends quietly.
  }
}

}  // namespace detail
}  // namespace vantrel
