/*
 * Finds the user's and the computer's names, falling from one source to the next and ending with
 * an empty string.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.hpp"

namespace vantrel {

std::string user_name() {
  if (auto u = desktop_user()) return u->name;
  passwd pw{};
  passwd* found = nullptr;
  std::string buf(16384, '\0');
  // A zero return with `found` null means no account matches the id.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_name)
    return pw.pw_name;
  for (const char* var : {"LOGNAME", "USER"})
    if (const char* v = std::getenv(var); v && *v) return v;
  return {};
}

std::string computer_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace vantrel
