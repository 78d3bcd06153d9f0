/*
 * Names the current thread, tells whether it is the main one, and finds the program's file and
 * folder. The two thread-name calls each look up their system function once and keep the result,
 * so without it one does nothing and the other answers "?". The folder comes from the file's path,
 * with the current directory as the fallback.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/thread.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel {

void set_thread_name(std::string_view name) {
  // Looked up at run time: older systems and the import libraries here lack it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(GetCurrentThread(), win::widen(name.substr(0, THREAD_NAME_MAX)).c_str());
}

std::string current_thread_name() {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR desc = nullptr;
  if (!get || FAILED(get(GetCurrentThread(), &desc)) || !desc) return "?";
  std::string name = win::narrow(desc);
  // The system allocated this text for the caller, so it is freed once the copy is made.
  LocalFree(desc);
  return name.empty() ? "?" : name;
}

namespace {
// Static objects of the program are made on its first thread, before main.
const DWORD g_main_thread = GetCurrentThreadId();
}  // namespace

bool on_main_thread() { return GetCurrentThreadId() == g_main_thread; }

std::filesystem::path executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A return equal to the buffer's size means the path was cut, so only a smaller one is taken.
    // The sizes tried double from 260 up to 33280.
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::filesystem::path program_dir() {
  std::filesystem::path exe = executable_path();
  std::error_code ec;
  if (exe.empty()) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace vantrel
