// A program started to outlive the one that starts it (the release's installer): twice forked
// so nobody has to wait for it, in a session of its own, holding nothing of ours.

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

extern char** environ;

namespace vantrel {

bool start_detached(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    if (error) *error = "program path must be absolute";
    return false;
  }
  // Everything the child uses is made before fork: only async-signal-safe calls after it.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  rlimit lim{};
  const int max_fd =
      ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536
          ? static_cast<int>(lim.rlim_cur)
          : 65536;

  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(status[0]);
    if (::fork() != 0) _exit(0);
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    // Every other descriptor closes at exec; the status pipe already does.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < max_fd; ++fd)
        if (fd != status[1]) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // No capability passes on, whatever this process holds.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (::syscall(SYS_capget, &head, caps) == 0) {
      caps[0].inheritable = caps[1].inheritable = 0;
      ::syscall(SYS_capset, &head, caps);
    }
    ::execve(args[0], args.data(), environ);
    int e = errno;
    ssize_t ignored = ::write(status[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  ::close(status[1]);
  if (pid < 0) {
    if (error) *error = std::strerror(errno);
    ::close(status[0]);
    return false;
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t got;
  while ((got = ::read(status[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  if (got == sizeof e) {
    if (error) *error = argv[0] + ": " + std::strerror(e);
    return false;
  }
  return true;
}

}  // namespace vantrel
