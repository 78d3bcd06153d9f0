#pragma once
// The window tests come in pairs: an outer test that runs the program's own disabled inner tests
// again inside xvfb-run, and the inner tests, which need the virtual display. Linux only.

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vantrel::test {

// What a shell command printed; its wait status in `status` when given.
inline std::string run_output(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// Whether every one of the space-separated `programs` is on the path.
inline bool on_path(const std::string& programs) {
  int status = 0;
  run_output("command -v " + programs + " >/dev/null 2>&1", &status);
  return status == 0;
}

struct InnerRun {
  int status = -1;
  std::string out;
};

// Runs `Suite.DISABLED_Inner*` of this test program on a fresh virtual display, with the
// toolkit's platform `qpa` ("xcb", "offscreen"; empty leaves it as it is).
inline InnerRun run_inner_under_xvfb(const std::string& suite, const std::string& qpa) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  InnerRun r;
  // No reset of the server when its last client leaves: the next inner test would find none.
  r.out = run_output((qpa.empty() ? "" : "QT_QPA_PLATFORM=" + qpa + " ") +
                         "xvfb-run -a -s '-screen 0 1280x800x24 -noreset' " + self +
                         " --gtest_also_run_disabled_tests --gtest_filter='" + suite +
                         ".DISABLED_Inner*' 2>&1",
                     &r.status);
  return r;
}

}  // namespace vantrel::test
