// The program's output going into a pipe that is already closed (`vantrel --rapor FILE | head`):
// the failed writes are dropped and the program ends normally.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.hpp"

namespace vantrel::synth {
namespace {

// Runs `argv` with its standard output in a pipe whose reading end is closed; the wait status.
int run_into_closed_pipe(std::vector<std::string> argv) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  ::close(fds[0]);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // as from a shell, whatever the test runner does
    ::dup2(fds[1], 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  ::close(fds[1]);
  int status = -1;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "wait status " + std::to_string(status);
}

TEST(ClosedPipe, ReportEndsNormally) {
  const int status = run_into_closed_pipe(
      {bin_dir() + "/vantrel", "--rapor", std::string(VANTREL_SOURCE_DIR) + "/samples/raid.pcap"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

TEST(ClosedPipe, LogLinesThatCannotBeWrittenAnywhereAreDropped) {
  // As an unprivileged user the live mode logs its refusal and ends; the build folder is not
  // writable for that user either, so neither write of the log line succeeds.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an unprivileged user";
  int st = -1;
  run("command -v setpriv >/dev/null 2>&1", &st);
  if (st != 0) GTEST_SKIP() << "setpriv is not installed";
  run("command -v pkexec >/dev/null 2>&1", &st);
  if (st == 0) GTEST_SKIP() << "pkexec is installed: the relaunch would ask for a password";
  const std::string vantrel = bin_dir() + "/vantrel";
  run("setpriv --reuid=65534 --regid=65534 --clear-groups test -x " + vantrel, &st);
  if (st != 0) GTEST_SKIP() << "the build folder is not reachable for an unprivileged user";
  const int status = run_into_closed_pipe({"timeout", "20", "setpriv", "--reuid=65534",
                                           "--regid=65534", "--clear-groups", vantrel, "--konsol"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

}  // namespace
}  // namespace vantrel::synth
