/*
 * Converts text between UTF-8 and UTF-16, turns system error codes into UTF-8 text, and owns
 * kernel handles. The conversions work on counted lengths, so their input needs no terminating
 * null, and the error texts pass through them.
 */
#pragma once
// UTF-8 and the system's UTF-16 strings, and the system's error texts.

#include <windows.h>

#include <string>
#include <string_view>

namespace vantrel::win {

inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // The first call only measures and the second fills. "ş" is two bytes in and one UTF-16 unit
  // out. Empty input has returned already, because the system call treats a zero length as an
  // error.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// The system's text for an error code, without the trailing line break.
inline std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  // Inserts are ignored because a message may hold marks such as %1 and no arguments are passed
  // for them. The system allocates the buffer, hence the LocalFree below.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow({buf, n}) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  // An unknown code still gives a text, for example "hata 5000" when the system has none for 5000.
  if (text.empty()) text = "hata " + std::to_string(code);
  return text;
}

inline std::string last_error() { return error_text(GetLastError()); }

// Closes a kernel handle at the end of its scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  // Releasing the source first makes a self-move harmless: the handle is taken out, then put back.
  Handle& operator=(Handle&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  // Both values count as empty, since some system calls report failure with null and others with
  // INVALID_HANDLE_VALUE.
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  // Gives up ownership: the caller must now close the handle.
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vantrel::win
