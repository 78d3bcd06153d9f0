// Administrator commands. The program keeps only the capture right, so a command that changes
// the network goes through the elevation helper, which asks the user, the way the live mode asks
// for its own right; each request is one command with its arguments as they stand.

#include <fstream>
#include <string>

#include "platform/systools.hpp"

namespace vantrel {
namespace {

constexpr int CAP_NET_ADMIN_BIT = 12;

bool has_net_admin() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("CapEff:")) continue;
    try {
      return (std::stoull(line.substr(7), nullptr, 16) >> CAP_NET_ADMIN_BIT) & 1;
    } catch (...) {
      return false;
    }
  }
  return false;
}

}  // namespace

AdminRunner system_admin_runner() {
  AdminRunner r;
  r.direct = has_net_admin();
  r.helper = find_on_path("pkexec", ADMIN_PATH);
  return r;
}

AdminRun run_admin(const AdminRunner& runner, const std::vector<std::string>& argv,
                   double timeout_s) {
  AdminRun r;
  if (argv.empty()) {
    r.error = "boş komut";
    return r;
  }
  auto tool = find_on_path(argv[0], ADMIN_PATH);
  if (!tool) {
    r.error = argv[0] + " bulunamadı";
    return r;
  }
  std::vector<std::string> cmd;
  if (!runner.direct) {
    if (!runner.helper) {
      r.kind = AdminRun::NO_HELPER;
      return r;
    }
    cmd.push_back(runner.helper->string());
  }
  cmd.push_back(tool->string());
  cmd.insert(cmd.end(), argv.begin() + 1, argv.end());
  // The helper waits for the user to answer its question: that time is the user's.
  r.child = run_child(cmd, runner.direct ? timeout_s : timeout_s + 120);
  if (!r.child.started) {
    r.error = r.child.error;
    return r;
  }
  if (!runner.direct && r.child.exit_code == 126) {
    r.kind = AdminRun::REFUSED;
    return r;
  }
  if (!runner.direct && r.child.exit_code == 127) {
    r.error = "pkexec: 127";
    return r;
  }
  r.kind = AdminRun::RAN;
  return r;
}

}  // namespace vantrel
