#include "online/trace.hpp"

#include <cxxabi.h>
#ifndef _WIN32
#include <dlfcn.h>
#include <execinfo.h>
#endif

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>

#ifndef _WIN32
// The part of libbacktrace's interface used here. Its header lives in the compiler's private
// include folder, which is not on every compiler's search path; these declarations are its own.
extern "C" {
struct backtrace_state;
typedef void (*backtrace_error_callback)(void* data, const char* msg, int errnum);
typedef int (*backtrace_full_callback)(void* data, uintptr_t pc, const char* filename, int lineno,
                                       const char* function);
typedef void (*backtrace_syminfo_callback)(void* data, uintptr_t pc, const char* symname,
                                           uintptr_t symval, uintptr_t symsize);
backtrace_state* backtrace_create_state(const char* filename, int threaded,
                                        backtrace_error_callback error_callback, void* data);
int backtrace_pcinfo(backtrace_state* state, uintptr_t pc, backtrace_full_callback callback,
                     backtrace_error_callback error_callback, void* data);
int backtrace_syminfo(backtrace_state* state, uintptr_t addr, backtrace_syminfo_callback callback,
                      backtrace_error_callback error_callback, void* data);
}
#endif

namespace vantrel {
namespace {

#ifndef _WIN32
constexpr int MAX_PCS = 48;

// Filled by every throw on this thread; plain data, so a throw never allocates for it.
struct ThrowRecord {
  const std::type_info* type = nullptr;
  std::array<void*, MAX_PCS> pcs{};
  int n = 0;
};
thread_local ThrowRecord t_last;

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));
#endif

std::string demangle(const char* name) {
  if (!name) return "?";
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

#ifndef _WIN32
backtrace_state* symbols() {
  static backtrace_state* state = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    state = backtrace_create_state(
        nullptr, 1, [](void*, const char*, int) {}, nullptr);
  });
  return state;
}

struct Collect {
  std::vector<StackFrame>* frames;
  uintptr_t pc;
  bool any = false;
};

void add_by_symbol(std::vector<StackFrame>& frames, backtrace_state* st, uintptr_t pc) {
  StackFrame f{"?", 0, "?"};
  if (st) {
    backtrace_syminfo(
        st, pc,
        [](void* data, uintptr_t, const char* name, uintptr_t, uintptr_t) {
          if (name) static_cast<StackFrame*>(data)->function = demangle(name);
        },
        [](void*, const char*, int) {}, &f);
  }
  if (f.function == "?") {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_sname)
      f.function = demangle(info.dli_sname);
  }
  frames.push_back(std::move(f));
}
#endif

std::string plain_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

std::string error_type(std::exception_ptr error) {
  if (!error) return "bilinmeyen hata";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangle(typeid(e).name());
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? demangle(t->name()) : "bilinmeyen hata";
  }
}

std::string error_message(std::exception_ptr error) {
  return error ? plain_message(error) : std::string();
}

std::vector<StackFrame> error_frames(std::exception_ptr error) {
  std::vector<StackFrame> frames;
#ifdef _WIN32
  // The Windows build has no throw hook to note stacks with (its runtime is linked in
  // statically) nor the debug information libbacktrace reads: no frames are known.
  (void)error;
#else
  if (!error || !t_last.type || t_last.n <= 1) return frames;
  const std::type_info* type = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (...) {
    type = abi::__cxa_current_exception_type();
  }
  // The record is of the last throw on this thread; one of another type belongs to another
  // error. (Rethrowing above does not go through the throw hook.)
  if (!type || std::strcmp(type->name(), t_last.type->name()) != 0) return frames;
  const ThrowRecord rec = t_last;
  backtrace_state* st = symbols();
  // Frame 0 is the throw hook itself.
  for (int i = 1; i < rec.n; ++i) {
    // A return address points past the call; one byte back is the call's own line.
    const uintptr_t pc = reinterpret_cast<uintptr_t>(rec.pcs[size_t(i)]) - 1;
    Collect c{&frames, pc};
    if (st) {
      backtrace_pcinfo(
          st, pc,
          [](void* data, uintptr_t, const char* file, int line, const char* function) {
            auto& c = *static_cast<Collect*>(data);
            if (!function && !file) return 0;
            c.frames->push_back(StackFrame{file ? file : "?", line, demangle(function)});
            c.any = true;
            return 0;
          },
          [](void*, const char*, int) {}, &c);
    }
    if (!c.any) add_by_symbol(frames, st, pc);
  }
#endif
  return frames;
}

std::string format_trace(const std::vector<StackFrame>& frames, const std::string& type,
                         const std::string& message) {
  std::string out = "Traceback (most recent call last):\n";
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    out += "  File \"" + it->file + "\", line " + std::to_string(it->line) + ", in " +
           it->function + "\n";
  }
  out += type;
  if (!message.empty()) out += ": " + message;
  return out;
}

std::string error_trace(std::exception_ptr error) {
  return format_trace(error_frames(error), error_type(error), error_message(error));
}

}  // namespace vantrel

#ifndef _WIN32
// Every throw of the process passes here first to note where it came from, then goes on to the
// runtime's own. The attribute is spelled as <cxxabi.h> spells it, which clang requires.
extern "C" __attribute__((__noreturn__)) void __cxa_throw(void* object, std::type_info* type,
                                                          void (*destroy)(void*)) {
  static const vantrel::CxaThrow next =
      reinterpret_cast<vantrel::CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  vantrel::t_last.type = type;
  vantrel::t_last.n = backtrace(vantrel::t_last.pcs.data(), vantrel::MAX_PCS);
  if (!next) std::abort();
  next(object, type, destroy);
  __builtin_unreachable();
}
#endif
