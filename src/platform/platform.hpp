#pragma once
// The seam between the program and the operating system. Each service is an interface here, with
// the real backend in linux/; the stand-ins in fake/ form a library of their own for tests.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace vantrel {

// The path of the running executable, also after a rebuild replaced its file; empty when the
// system does not say.
std::filesystem::path executable_path();
// The folder of the running executable; the working folder when it cannot be found.
std::filesystem::path program_dir();

// Keeps secrets (tokens, passwords) in a form that only the current user can turn back into the
// plain value. Implementations are safe to use from several threads.
class CredentialProtector {
 public:
  virtual ~CredentialProtector() = default;
  // The stored form of `plain`; nothing when protection is unavailable (no key can be had).
  virtual std::optional<std::string> protect(std::string_view plain) = 0;
  // The plain value of a stored form; nothing when `stored` is not a protected value, belongs to
  // another user or key, or was altered.
  virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
  // Whether `stored` has the protected form, without checking that it opens.
  virtual bool is_protected(std::string_view stored) const = 0;
};

// The current user's protector on this system.
std::shared_ptr<CredentialProtector> make_credential_protector();

// ---- Processes and the TCP table

struct ProcessEntry {
  int pid = 0;
  // The names the process is known by: its executable name, and where that differs, the last
  // component of its first argument (a program run under a compatibility layer shows its own
  // image name there).
  std::vector<std::string> names;
};

class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // Every process that can be seen; empty when the list cannot be had.
  virtual std::vector<ProcessEntry> list() = 0;
};

// The game's executable name as the process list shows it, case aside.
inline constexpr const char* GAME_EXE = "aion2.exe";
// The processes one of whose names is GAME_EXE in any case.
std::set<int> find_game_pids(ProcessSource& processes);

// TCP states as the system's connection table numbers them (1 closed ... 12 delete).
inline constexpr uint32_t TCP_STATE_LISTEN = 2;
inline constexpr uint32_t TCP_STATE_ESTABLISHED = 5;

using Ipv4 = std::array<uint8_t, 4>;  // in wire order: 10.0.0.1 is {10, 0, 0, 1}

struct TcpRow {
  uint32_t state = 0;
  Ipv4 local{};
  uint16_t local_port = 0;
  Ipv4 remote{};
  uint16_t remote_port = 0;
  int pid = 0;  // 0 when the owner is unknown
};

class TcpTableSource {
 public:
  virtual ~TcpTableSource() = default;
  // The IPv4 TCP connections with their owners; nothing when the table cannot be read. Only the
  // owners in `owners` need to be resolved: rows of other processes may carry pid 0.
  virtual std::optional<std::vector<TcpRow>> rows(const std::vector<int>& owners) = 0;
};

std::string ipv4_text(const Ipv4& a);
std::optional<Ipv4> parse_ipv4(std::string_view text);

// ---- Raw capture sockets

struct RecvResult {
  enum Kind { PACKET, TIMEOUT, ERROR } kind = TIMEOUT;
  size_t size = 0;    // PACKET: bytes written to the buffer
  std::string error;  // ERROR: the system's text
};

// Receives the IPv4 packets addressed to one local address, IP header included. Closed by its
// destructor.
class RawSocket {
 public:
  virtual ~RawSocket() = default;
  // Waits at most the socket's receive time-out (about a second).
  virtual RecvResult recv(std::span<uint8_t> buf) = 0;
};

struct RawOpen {
  std::unique_ptr<RawSocket> socket;  // null on failure
  bool denied = false;                // refused for lack of rights
  std::string error;                  // the system's text on failure
};

class RawSocketSource {
 public:
  virtual ~RawSocketSource() = default;
  virtual RawOpen open(const std::string& local_addr) = 0;
};

inline constexpr int RAW_RCVBUF = 16 * 1024 * 1024;

// ---- Local addresses

class LocalAddressSource {
 public:
  virtual ~LocalAddressSource() = default;
  // The IPv4 addresses of the interfaces that are up, loopback left out (no game connection
  // runs over it); nothing when they cannot be listed.
  virtual std::optional<std::vector<Ipv4>> up_addresses() = 0;
};

std::shared_ptr<ProcessSource> system_processes();
std::shared_ptr<TcpTableSource> system_tcp_table();
std::shared_ptr<RawSocketSource> system_raw_sockets();
std::shared_ptr<LocalAddressSource> system_local_addresses();

// ---- Desktop

// The process id behind the desktop's active window: the window manager's active window and the
// process id it records for it. Nothing without a display or when the desktop does not say.
std::optional<int> foreground_pid();

// ---- Elevation and firewall

// True when the process may open raw capture sockets.
bool is_admin();

// How asking for the capture right went.
struct Relaunch {
  enum Kind {
    RAN,         // the elevated copy ran and has ended
    NO_HELPER,   // no elevation helper is installed: nobody was asked
    REFUSED,     // the user dismissed the helper's request
    FAILED,      // the helper could not get the right, or could not be started
    RELAUNCHED,  // this run is that elevated copy and still lacks the right: not asked again
  } kind = FAILED;
  int code = -1;      // FAILED: the helper's exit status; -1 when it never ran
  std::string error;  // FAILED: the system's text when the helper could not be started
};
// Runs the program again through the elevation helper (pkexec), in this terminal and process
// group, and waits for that run to end. `args` are the program's arguments without its name.
Relaunch relaunch_elevated(const std::vector<std::string>& args);

struct RightsDrop {
  bool dropped = false;  // now runs as the user who asked, with only the capture right
  std::string error;     // set: a drop was due and failed; the process may hold root still
};
// Makes the elevated copy of a relaunch (root, started for the user named by PKEXEC_UID, or by
// SUDO_UID and SUDO_GID) that user: its groups, ids, home and session folders, with the raw
// capture right permitted and effective and no other capability, nothing inheritable or
// ambient, so every program it starts runs without any. Leaves every other run alone. Call it
// before any thread starts and before any file is made.
RightsDrop drop_to_desktop_user();
// Makes sure inbound packets of the game reach the capture; logs what it did.
void ensure_firewall(const LogFn& log);

// ---- Child processes

struct ChildResult {
  bool started = false;    // false: could not start (error says why)
  bool timed_out = false;  // killed at the time-out, with everything it started
  int exit_code = -1;      // exit status, or -1 when it ended by a signal
  std::string out, err;    // decoded to UTF-8 (decode_output)
  std::string error;
};

// Runs `argv` (argv[0] searched on PATH) without a shell, its output captured, in a process group
// of its own that is killed whole at the time-out or when `stop` is requested (error
// "durduruldu"). `env` replaces the environment when given.
ChildResult run_child(const std::vector<std::string>& argv, double timeout_s,
                      const std::vector<std::string>* env = nullptr, std::stop_token stop = {});

// The user a program started by root acts for: the one pkexec (PKEXEC_UID) or sudo (SUDO_UID)
// names, with the account's groups and home.
struct DesktopUser {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string name;
  std::filesystem::path home;
};
// While the process runs as root: that user when the variables name an existing account other
// than root; nothing otherwise (and always nothing for a process that is not root).
std::optional<DesktopUser> desktop_user();

struct ChildSpec {
  std::vector<std::string> argv;
  double timeout_s = 30;
  const std::vector<std::string>* env = nullptr;  // replaces the environment when given
  std::stop_token stop;                           // a stop ends the child early
  // Runs the child as this user (groups, ids) instead of the caller; needs root.
  std::optional<DesktopUser> as_user;
};
ChildResult run_child(const ChildSpec& req);

// The environment for a program started for `user`: the current one with HOME, USER and LOGNAME
// of the account, and the session folders that belong to root left out.
std::vector<std::string> environment_for(const DesktopUser& user);

// Starts `argv` (argv[0] a path, not searched for) in a session of its own that outlives this
// process: no terminal, standard streams on /dev/null, no descriptor of ours, the current
// environment, as the current user and without any capability this process may hold (nothing
// inheritable or ambient). Returns at once; false with `error` set when it could not be started.
bool start_detached(const std::vector<std::string>& argv, std::string* error = nullptr);

// The name of the user the program acts for: the desktop user when it runs as root for one,
// else the login name of its own account; "" when the system does not say.
std::string user_name();
// The computer's network name; "" when the system does not say.
std::string computer_name();

// ---- Desktop programs

// Opens a file, folder or web address with the desktop's default program, without waiting for
// it (on Linux "xdg-open", as the desktop user when the program runs as root for one). False
// with `error` set when the opener could not be started.
bool open_with_default(const std::string& target, std::string* error = nullptr);

// The Chromium-family browser for headless rendering: on Linux the first of "chromium",
// "chromium-browser", "google-chrome-stable", "google-chrome", "microsoft-edge" found on
// `search_path` (a PATH value; the process's PATH when empty).
std::optional<std::filesystem::path> find_browser(std::string_view search_path = {});
// The first executable file named `name` in the folders of a PATH value.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view search_path);

struct ClipboardResult {
  bool ok = false;
  std::string error;  // why the copy failed, or "kullanılamıyor: ..." without any means
};
// Puts a PNG file on the clipboard as an image: through the hook a running window installed
// (its toolkit then owns the selection), else "xclip -selection clipboard -t image/png", else
// unavailable.
ClipboardResult copy_image_file(const std::filesystem::path& png);
// The window's own image copy, or empty to remove it. Called from any thread.
using ImageClipboardFn = std::function<ClipboardResult(const std::filesystem::path& png)>;
void set_image_clipboard(ImageClipboardFn fn);

// Tool output to UTF-8: kept when it is valid UTF-8, else read as code page 857, else 1254, else
// ISO 8859-1.
std::string decode_output(std::string_view bytes);
std::optional<std::string> decode_cp857(std::string_view bytes);
std::optional<std::string> decode_cp1254(std::string_view bytes);
std::string decode_latin1(std::string_view bytes);

}  // namespace vantrel
