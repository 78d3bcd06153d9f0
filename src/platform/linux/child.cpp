// Child processes without a shell: the arguments go to exec as they are, so no word of them is
// ever interpreted.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/clock.hpp"
#include "platform/platform.hpp"

namespace vantrel {

ChildResult run_child(const ChildSpec& req) {
  const std::vector<std::string>& argv = req.argv;
  const double timeout_s = req.timeout_s;
  const std::vector<std::string>* env = req.env;
  const std::stop_token stop = req.stop;
  ChildResult r;
  if (argv.empty()) {
    r.error = "boş komut";
    return r;
  }
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (env) {
    for (auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  std::vector<gid_t> groups;
  if (req.as_user) {
    int n = 64;
    groups.resize(size_t(n));
    if (getgrouplist(req.as_user->name.c_str(), req.as_user->gid, groups.data(), &n) < 0) {
      groups.resize(size_t(n));
      if (getgrouplist(req.as_user->name.c_str(), req.as_user->gid, groups.data(), &n) < 0) n = 0;
    }
    groups.resize(size_t(n));
    if (groups.empty()) groups.push_back(req.as_user->gid);
  }

  int out[2], err[2], status_pipe[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    ::close(out[0]), ::close(out[1]);
    return r;
  }
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
    return r;
  }

  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (req.as_user) {
      // Groups first, then the group id, then the user id: after that nothing can be taken back.
      const uid_t uid = req.as_user->uid;
      const gid_t gid = req.as_user->gid;
      if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
          setresuid(uid, uid, uid) != 0) {
        int e = errno;
        ssize_t ignored = ::write(status_pipe[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
      }
    }
    if (env)
      execvpe(args[0], args.data(), envp.data());
    else
      execvp(args[0], args.data());
    int e = errno;
    ssize_t ignored = ::write(status_pipe[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(status_pipe[1]);
  if (pid < 0) {
    r.error = std::strerror(errno);
    ::close(out[0]), ::close(err[0]), ::close(status_pipe[0]);
    return r;
  }
  setpgid(pid, pid);  // also here, so the group exists whichever side runs first

  int exec_errno = 0;
  ssize_t got = ::read(status_pipe[0], &exec_errno, sizeof exec_errno);
  ::close(status_pipe[0]);
  if (got == sizeof exec_errno) {
    ::close(out[0]), ::close(err[0]);
    waitpid(pid, nullptr, 0);
    r.error = std::strerror(exec_errno);
    return r;
  }
  r.started = true;

  std::string raw_out, raw_err;
  // A real child runs on real time: its time-out is the system clock's, never a test's.
  const auto clock = real_clock();
  const double deadline = clock->monotonic() + timeout_s;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[8192];
  // A stop is looked for between short waits; without one, the waits may be long.
  const double step = stop.stop_possible() ? 0.05 : 1.0;
  bool stopped = false;
  while (open_fds > 0) {
    if (stop.stop_requested()) {
      stopped = true;
      break;
    }
    const double left = deadline - clock->monotonic();
    if (left <= 0) {
      r.timed_out = true;
      break;
    }
    int n = poll(fds, 2, int(std::ceil(std::min(left, step) * 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t k = ::read(fds[i].fd, buf, sizeof buf);
      if (k > 0) {
        (i == 0 ? raw_out : raw_err).append(buf, size_t(k));
      } else if (k == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // The whole group: helpers it started die with it.
  if (r.timed_out || stopped) kill(-pid, SIGKILL);
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.out = decode_output(raw_out);
  r.err = decode_output(raw_err);
  if (r.timed_out) r.error = "zaman aşımı";
  if (stopped) r.error = "durduruldu";
  return r;
}

}  // namespace vantrel
