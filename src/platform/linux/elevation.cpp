// Rights for raw capture. What matters is the right to open raw sockets, which root has and
// which can also be granted alone (CAP_NET_RAW), for example with setcap on the executable.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace vantrel {
namespace {

constexpr int CAP_NET_RAW_BIT = 13;

bool has_net_raw() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("CapEff:")) continue;
    try {
      unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
      return (caps >> CAP_NET_RAW_BIT) & 1;
    } catch (...) {
      return false;
    }
  }
  return false;
}

// Whether the parent process runs the same executable file as this one.
bool parent_is_this_program() {
  struct stat self {};
  struct stat parent {};
  const std::string parent_exe = "/proc/" + std::to_string(getppid()) + "/exe";
  return ::stat("/proc/self/exe", &self) == 0 && ::stat(parent_exe.c_str(), &parent) == 0 &&
         self.st_dev == parent.st_dev && self.st_ino == parent.st_ino;
}

// The elevation helper's full path on PATH; nothing when no such program is there.
std::optional<std::string> find_helper(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string dir(dirs.substr(start, end - start));
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0)
      return file;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool is_admin() { return geteuid() == 0 || has_net_raw(); }

Relaunch relaunch_elevated(const std::vector<std::string>& args) {
  Relaunch r;
  // The copy the helper started, if it still has no right, would only ask again and again.
  if (std::getenv("PKEXEC_UID") && parent_is_this_program()) {
    r.kind = Relaunch::RELAUNCHED;
    return r;
  }
  const std::string exe = executable_path().string();
  if (exe.empty()) {
    r.error = "/proc/self/exe okunamadı";
    return r;
  }
  // The elevation helper clears the environment; the desktop session's variables are handed
  // over through env so the elevated copy can still reach the display and the sound server and
  // finds the user's folders. env reads every word with "=" as a variable, the program's path
  // too, so a shell that sees that path only as "$0" starts the program.
  const auto helper = find_helper("pkexec");
  if (!helper) {
    r.kind = Relaunch::NO_HELPER;
    return r;
  }
  std::vector<std::string> argv{*helper, "env"};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                           "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS",
                           "PULSE_SERVER", "LANG", "LANGUAGE", "LC_ALL", "XDG_CONFIG_HOME",
                           "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "VANTREL_DATA"})
    if (const char* v = std::getenv(name)) argv.push_back(std::string(name) + "=" + v);
  argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\"", exe});
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  int exec_status[2];
  if (pipe2(exec_status, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  // The elevated copy is the run from here on, in this terminal and process group so that its
  // output shows and an interrupt reaches it; this copy only waits and ignores the interrupt.
  struct sigaction ignore {};
  struct sigaction old_int {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &old_int, nullptr);
    execv(cargs[0], cargs.data());
    int e = errno;
    ssize_t ignored = ::write(exec_status[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  ::close(exec_status[1]);
  int exec_errno = 0;
  bool exec_failed = false;
  if (pid > 0) {
    ssize_t got;
    while ((got = ::read(exec_status[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    exec_failed = got == sizeof exec_errno;
  } else {
    exec_errno = errno;
    exec_failed = true;
  }
  ::close(exec_status[0]);
  int status = 0;
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  sigaction(SIGINT, &old_int, nullptr);

  if (exec_failed) {
    r.error = std::strerror(exec_errno);
    return r;
  }
  // pkexec: 126 the user dismissed the request, 127 no authorisation or an error of its own.
  // Anything else is the elevated copy's own ending.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.kind = r.code == 126 ? Relaunch::REFUSED : r.code == 127 ? Relaunch::FAILED : Relaunch::RAN;
  return r;
}

void ensure_firewall(const LogFn& log) {
  if (log) log("Güvenlik duvarı: ham soket oyunun aldığı her paketi görüyor, izin gerekmiyor");
}

}  // namespace vantrel
