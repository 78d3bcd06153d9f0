// The shell's default programs, the browser, the foreground window and the beep.

// Before the system's headers: they name the key constants of this header as macros (with the
// same values). The system headers need this order too.
// clang-format off
#include "platform/desktop.hpp"

#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <mutex>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel {

namespace {

std::mutex g_clip_mu;
ImageClipboardFn g_clip;

std::string env_text(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? win::narrow(v) : std::string();
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view search_path) {
  std::filesystem::path file_name = win::widen(name);
  if (!file_name.has_extension()) file_name += ".exe";
  for (size_t start = 0; start <= search_path.size();) {
    size_t end = std::min(search_path.find(';', start), search_path.size());
    std::string dir(search_path.substr(start, end - start));
    start = end + 1;
    if (dir.empty()) continue;  // an empty entry would mean the working folder
    std::filesystem::path file = std::filesystem::path(win::widen(dir)) / file_name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_browser(std::string_view search_path) {
  std::string path(search_path);
  if (path.empty()) path = env_text(L"PATH");
  for (std::string_view name : {"chrome", "msedge", "chromium"})
    if (auto found = find_on_path(name, path)) return found;
  // Where the installers put them; not on PATH as a rule.
  const std::pair<const wchar_t*, const wchar_t*> places[] = {
      {L"ProgramFiles", L"Google\\Chrome\\Application\\chrome.exe"},
      {L"ProgramFiles(x86)", L"Microsoft\\Edge\\Application\\msedge.exe"},
      {L"ProgramFiles", L"Microsoft\\Edge\\Application\\msedge.exe"},
      {L"LOCALAPPDATA", L"Google\\Chrome\\Application\\chrome.exe"},
  };
  for (const auto& [root, rest] : places) {
    const wchar_t* base = _wgetenv(root);
    if (!base) continue;
    std::filesystem::path file = std::filesystem::path(base) / rest;
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

bool open_with_default(const std::string& target, std::string* error) {
  const std::wstring w = win::widen(target);
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc > 32) return true;
  if (error) *error = win::last_error();
  return false;
}

void set_image_clipboard(ImageClipboardFn fn) {
  std::lock_guard lock(g_clip_mu);
  g_clip = std::move(fn);
}

ClipboardResult copy_image_file(const std::filesystem::path& png) {
  ImageClipboardFn hook;
  {
    std::lock_guard lock(g_clip_mu);
    hook = g_clip;
  }
  if (hook) return hook(png);
  ClipboardResult r;
  r.error = "kullanılamıyor: pencere açık değil";
  return r;
}

std::optional<int> foreground_pid() {
  HWND w = GetForegroundWindow();
  if (!w) return std::nullopt;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == 0) return std::nullopt;
  return static_cast<int>(pid);
}

std::optional<uint64_t> foreground_window() {
  HWND w = GetForegroundWindow();
  if (!w) return std::nullopt;
  return reinterpret_cast<uint64_t>(w);
}

bool activate_window(uint64_t window) {
  HWND w = reinterpret_cast<HWND>(window);
  if (!IsWindow(w)) return false;
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  // Another program has the keyboard: attach to its input queue so the system lets us take it.
  HWND fg = GetForegroundWindow();
  DWORD fg_thread = fg ? GetWindowThreadProcessId(fg, nullptr) : 0;
  DWORD me = GetCurrentThreadId();
  const bool attached = fg_thread && fg_thread != me && AttachThreadInput(me, fg_thread, TRUE);
  BringWindowToTop(w);
  const bool ok = SetForegroundWindow(w) != FALSE;
  SetFocus(w);
  if (attached) AttachThreadInput(me, fg_thread, FALSE);
  return ok;
}

bool beep(int hz, int ms) {
  if (hz < 37 || hz > 32767 || ms <= 0) return false;
  return Beep(static_cast<DWORD>(hz), static_cast<DWORD>(ms)) != FALSE;
}

}  // namespace vantrel
