/*
 * Finds a chat client's Unix socket and wraps the connection in a stream that moves whole messages
 * or reports an error. open_chat_client tries the candidate paths in order and returns the first
 * that accepts. Timeouts are set on the socket before connecting, so a silent peer cannot hold a
 * call forever on a single send or receive.
 */
#include "platform/local_stream.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantrel {

namespace {

std::string errno_text(int err) {
  // An expired socket timeout is reported as EAGAIN, whose usual text would not say so.
  if (err == EAGAIN || err == EWOULDBLOCK) return "timed out";
  return std::strerror(err);
}

// Owns the descriptor and cannot be copied, so it is closed once.
class UnixStream final : public LocalStream {
 public:
  explicit UnixStream(int fd) : fd_(fd) {}
  ~UnixStream() override { ::close(fd_); }
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;

  bool write_all(std::string_view bytes, std::string& error) override {
    while (!bytes.empty()) {
      // No SIGPIPE when the peer has gone: the error comes back as EPIPE instead.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno_text(errno);
        return false;
      }
      // send may take only part: if 4 of 10 bytes went, the other 6 are tried next. After a
      // failure the peer may already have some of them.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Gives n bytes or nothing; bytes received before a failure are dropped. The timeout restarts
  // with each recv, so a slow sender can take longer in total. For n = 0 the socket is not
  // touched.
  std::optional<std::string> read_exact(size_t n, std::string& error) override {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      // Zero is the peer's orderly close. A reset is given the same text below, so callers see one
      // word for both.
      if (r == 0) {
        error = "closed";
        return std::nullopt;
      }
      if (r < 0) {
        if (errno == EINTR) continue;
        error = errno == ECONNRESET ? "closed" : errno_text(errno);
        return std::nullopt;
      }
      got += static_cast<size_t>(r);
    }
    return out;
  }

 private:
  const int fd_;
};

}  // namespace

std::optional<std::string> system_env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

std::vector<std::filesystem::path> chat_client_paths(int n, const EnvLookup& env) {
  std::vector<std::filesystem::path> dirs;
  // Keeps first-seen order and drops repeats: with TMPDIR=/tmp the folder is tried once. An unset
  // or empty variable is skipped, as an empty folder would make the path relative to the working
  // directory.
  auto add = [&](std::filesystem::path dir) {
    if (dir.empty() || std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) return;
    dirs.push_back(std::move(dir));
  };
  auto var = [&](const char* name) -> std::filesystem::path {
    // An empty lookup counts as every variable unset, which leaves /tmp alone.
    std::optional<std::string> v = env ? env(name) : std::nullopt;
    return v ? std::filesystem::path(*v) : std::filesystem::path();
  };
  if (std::filesystem::path run = var("XDG_RUNTIME_DIR"); !run.empty()) {
    add(run);
    add(run / "app" / "com.discordapp.Discord");
    add(run / "snap.discord");
  }
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) add(var(name));
  add("/tmp");
  std::vector<std::filesystem::path> paths;
  const std::string file = "discord-ipc-" + std::to_string(n);
  for (const auto& dir : dirs) paths.push_back(dir / file);
  return paths;
}

std::unique_ptr<LocalStream> connect_unix_socket(const std::filesystem::path& path,
                                                 std::string* error) {
  auto fail = [&](std::string text) -> std::unique_ptr<LocalStream> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The name must leave room for a closing zero, which the zeroed addr supplies: Linux has 108
  // bytes here, so 107 is the longest path.
  if (p.empty() || p.size() >= sizeof addr.sun_path) return fail("path too long");
  std::memcpy(addr.sun_path, p.data(), p.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text(errno));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(LOCAL_STREAM_TIMEOUT);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  return std::make_unique<UnixStream>(fd);
}

int own_pid() { return static_cast<int>(::getpid()); }

std::unique_ptr<LocalStream> open_chat_client(int n) {
  for (const auto& path : chat_client_paths(n)) {
    // A path that does not answer is passed over and its error text is not kept.
    if (auto stream = connect_unix_socket(path)) return stream;
  }
  return nullptr;
}

}  // namespace vantrel
