#include "ui/guard.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace vantrel {

namespace {

std::string demangled(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

// The last `n` characters (code points) of UTF-8 text.
std::string_view last_chars(std::string_view text, size_t n) {
  size_t i = text.size();
  while (i > 0 && n > 0) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) --n;
  }
  return text.substr(i);
}

}  // namespace

std::string ui_error_report(std::string_view where, std::exception_ptr error) {
  std::string out(where);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    out += ": " + demangled(typeid(e)) + ": " + e.what();
  } catch (...) {
    out += ": bilinmeyen hata";
  }
  return out;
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
}

}  // namespace vantrel
