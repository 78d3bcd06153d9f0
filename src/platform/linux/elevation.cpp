// Rights for raw capture. What matters is the right to open raw sockets, which root has and
// which can also be granted alone (CAP_NET_RAW), for example with setcap on the executable.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace

bool is_admin() { return geteuid() == 0 || has_net_raw(); }

void relaunch_as_admin(const std::vector<std::string>& args, const PlatformLog& log) {
  constexpr std::string_view REFUSED = "Yönetici izni verilmedi; meter başlatılamadı.";
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) {
    if (log) log(REFUSED);
    return;
  }
  // The elevation helper clears the environment; the desktop session's variables are handed
  // over through env so the elevated copy can still reach the display and the sound server.
  std::vector<std::string> argv{"pkexec", "env"};
  for (const char* name :
       {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
        "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "LANG", "LC_ALL", "HOME"})
    if (const char* v = std::getenv(name)) argv.push_back(std::string(name) + "=" + v);
  argv.push_back(exe);
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  // The elevated copy is the run from here on, in this terminal and process group so that its
  // output shows and an interrupt reaches it; this copy only waits and ignores the interrupt.
  struct sigaction ignore {};
  struct sigaction old_int {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &old_int, nullptr);
    execvp(cargs[0], cargs.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  sigaction(SIGINT, &old_int, nullptr);
  // pkexec: 126 the user refused, 127 the dialog was dismissed or pkexec is missing.
  int code = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (pid < 0 || code == 126 || code == 127) {
    if (log) log(REFUSED);
  }
}

void ensure_firewall(const PlatformLog& log) {
  if (log) log("Güvenlik duvarı: ham soket oyunun aldığı her paketi görüyor, izin gerekmiyor");
}

}  // namespace vantrel
