#include <pthread.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/thread.hpp"

namespace vantrel {

void set_thread_name(std::string_view name) {
  // Linux keeps 15 bytes and the terminator; cut on a character boundary.
  std::string n(name.substr(0, THREAD_NAME_MAX));
  if (name.size() > THREAD_NAME_MAX) {
    while (!n.empty() && (static_cast<unsigned char>(name[n.size()]) & 0xC0) == 0x80) n.pop_back();
  }
  pthread_setname_np(pthread_self(), n.c_str());
}

std::string current_thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || !name[0]) return "?";
  return name;
}

bool on_main_thread() { return ::getpid() == static_cast<pid_t>(::gettid()); }

std::filesystem::path executable_path() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  // The system marks a file that was replaced while it runs; the path now names the new file.
  constexpr std::string_view REPLACED = " (deleted)";
  if (exe.ends_with(REPLACED)) exe.resize(exe.size() - REPLACED.size());
  return exe;
}

std::filesystem::path program_dir() {
  std::filesystem::path exe = executable_path();
  std::error_code ec;
  if (exe.empty()) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace vantrel
