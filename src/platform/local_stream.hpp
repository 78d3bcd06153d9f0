#pragma once
// A stream connection to a program on the same computer, and the places where the chat client's
// desktop program listens for its local protocol (named pipes on Windows, Unix sockets here).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Blocking, with a time-out on every read and write, so a peer that hangs never holds its caller
// for long. Closed when destroyed.
class LocalStream {
 public:
  virtual ~LocalStream() = default;
  // All of `bytes`; false with `error` holding the system's description otherwise.
  virtual bool write_all(std::string_view bytes, std::string& error) = 0;
  // Exactly `n` bytes; nothing with `error` "closed" when the peer ended the stream first, else
  // the system's description.
  virtual std::optional<std::string> read_exact(size_t n, std::string& error) = 0;
};

inline constexpr int CHAT_CLIENT_ENDPOINTS = 10;
inline constexpr double LOCAL_STREAM_TIMEOUT = 5.0;

// Looks up one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> system_env(const char* name);

// Where the chat client's endpoint number `n` (0 to CHAT_CLIENT_ENDPOINTS - 1) may be, in the
// order they are tried: "discord-ipc-<n>" in XDG_RUNTIME_DIR and in the folders its sandboxed
// packages use there, then in TMPDIR, TMP, TEMP and /tmp. Unset or empty variables and repeated
// folders are skipped.
std::vector<std::filesystem::path> chat_client_paths(int n, const EnvLookup& env = system_env);

// A connection to endpoint number `n`: the first of its places that accepts one; nothing when
// none does (the client is not running, or listens on other numbers).
std::unique_ptr<LocalStream> open_chat_client(int n);

// This process's id, which local peers are told.
int own_pid();

// A connection to the Unix socket at `path`; nothing with `error` set when it cannot be made.
std::unique_ptr<LocalStream> connect_unix_socket(const std::filesystem::path& path,
                                                 std::string* error = nullptr);

}  // namespace vantrel
