// The chat client's local endpoints on Windows: the named pipes "\\.\pipe\discord-ipc-<n>".

#include "platform/local_stream.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "platform/windows/wide.hpp"

namespace vantrel {

namespace {

class PipeStream final : public LocalStream {
 public:
  explicit PipeStream(HANDLE h) : h_(h) {}

  // A write may take fewer bytes than asked, so the loop drops what was taken and sends the rest.
  // The error text is set only on failure.
  bool write_all(std::string_view bytes, std::string& error) override {
    while (!bytes.empty()) {
      DWORD n = 0;
      if (!WriteFile(h_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
        error = win::last_error();
        return false;
      }
      bytes.remove_prefix(n);
    }
    return true;
  }

  // Gives exactly n bytes or nothing: on a failure the bytes already taken from the pipe are lost
  // to the caller. With n = 0 the pipe is not touched.
  std::optional<std::string> read_exact(size_t n, std::string& error) override {
    std::string out(n, '\0');
    size_t got = 0;
    // The pipe has no read time-out of its own: wait for the bytes at most the stream's limit.
    const ULONGLONG until = GetTickCount64() + ULONGLONG(LOCAL_STREAM_TIMEOUT * 1000);
    while (got < n) {
      DWORD avail = 0;
      // Asks how much is waiting before reading, because ReadFile on an empty pipe would block
      // past the limit.
      if (!PeekNamedPipe(h_.get(), nullptr, 0, nullptr, &avail, nullptr)) {
        const DWORD e = GetLastError();
        error = e == ERROR_BROKEN_PIPE ? "closed" : win::error_text(e);
        return std::nullopt;
      }
      if (avail == 0) {
        // The limit covers the whole message, not each piece. It is checked only when nothing is
        // waiting, so bytes that have already arrived are still read after it.
        if (GetTickCount64() >= until) {
          error = win::error_text(ERROR_TIMEOUT);
          return std::nullopt;
        }
        Sleep(5);
        continue;
      }
      DWORD r = 0;
      // With n = 8, got = 3 and 20 bytes waiting, this asks for 5 and leaves 15 for the next call;
      // with 2 waiting it asks for 2 and loops.
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - got, avail));
      if (!ReadFile(h_.get(), out.data() + got, want, &r, nullptr)) {
        const DWORD e = GetLastError();
        error = e == ERROR_BROKEN_PIPE ? "closed" : win::error_text(e);
        return std::nullopt;
      }
      got += r;
    }
    return out;
  }

 private:
  win::Handle h_;
};

}  // namespace

std::optional<std::string> system_env(const char* name) {
  const wchar_t* v = _wgetenv(win::widen(name).c_str());
  if (!v) return std::nullopt;
  return win::narrow(v);
}

// Pipe names live in one system-wide namespace, so there is one candidate for each n and no
// environment lookup.
std::vector<std::filesystem::path> chat_client_paths(int n, const EnvLookup&) {
  return {std::filesystem::path(L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(n))};
}

std::unique_ptr<LocalStream> connect_unix_socket(const std::filesystem::path&, std::string* error) {
  if (error) *error = "kullanılamıyor: bu sistemde yerel uç noktalar adlandırılmış borulardır";
  return nullptr;
}

int own_pid() { return static_cast<int>(GetCurrentProcessId()); }

std::unique_ptr<LocalStream> open_chat_client(int n) {
  for (const auto& path : chat_client_paths(n)) {
    // Opens an existing pipe without waiting for a free instance, so a busy one counts as not
    // found. The stream takes over the handle.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::make_unique<PipeStream>(h);
  }
  return nullptr;
}

}  // namespace vantrel
