#pragma once
// Every interface callback (clicks, menus, painting, ticks) runs through `guarded`: an error is
// logged as "Arayüz hatası: " with the last 800 characters of its report, and the interface
// carries on. An exception must never unwind through the toolkit's event loop.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/log.hpp"

namespace vantrel {

inline constexpr size_t UI_ERROR_TAIL = 800;

// "<where>: <type>: <message>", the report an interface error is logged with.
std::string ui_error_report(std::string_view where, std::exception_ptr error);
// Logs the error (on standard error when `log` is empty), then hands it to the error hook.
// Never throws.
void log_ui_error(const LogFn& log, std::string_view where, std::exception_ptr error) noexcept;

// Where interface errors go besides the log: the crash reporter. One for the process; none by
// default.
using UiErrorHook = std::function<void(std::exception_ptr error)>;
void set_ui_error_hook(UiErrorHook hook);

template <class F>
void guarded(const LogFn& log, std::string_view where, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
    log_ui_error(log, where, std::current_exception());
  }
}

}  // namespace vantrel
