#include "ui/guard.hpp"

#include <cstdio>
#include <mutex>

#include "platform/thread.hpp"

namespace vantrel {

namespace {

// The last `n` characters (code points) of UTF-8 text.
std::string_view last_chars(std::string_view text, size_t n) {
  size_t i = text.size();
  while (i > 0 && n > 0) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) --n;
  }
  return text.substr(i);
}

std::mutex g_hook_mu;
UiErrorHook g_hook;

}  // namespace

void set_ui_error_hook(UiErrorHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

std::string ui_error_report(std::string_view where, std::exception_ptr error) {
  return std::string(where) + ": " + describe_error(error);
}

void log_ui_error(const LogFn& log, std::string_view where, std::exception_ptr error) noexcept {
  try {
    std::string report = ui_error_report(where, error);
    std::string line = "Arayüz hatası: " + std::string(last_chars(report, UI_ERROR_TAIL));
    if (log) {
      log(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  } catch (...) {
    // Out of memory or a failing log: nothing more can be said.
  }
  try {
    UiErrorHook hook;
    {
      std::lock_guard lock(g_hook_mu);
      hook = g_hook;
    }
    if (hook) hook(error);
  } catch (...) {
  }
}

}  // namespace vantrel
