#include <windows.h>

#include <string>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel {

// An elevated process still runs as the user who gave consent, so its own account is the one.
std::string user_name() {
  wchar_t name[257] = {};
  DWORD n = 257;
  if (!GetUserNameW(name, &n) || n == 0) return {};
  return win::narrow(std::wstring_view(name, n - 1));
}

std::string computer_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &n)) return {};
  return win::narrow(std::wstring_view(name, n));
}

}  // namespace vantrel
