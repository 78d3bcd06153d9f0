// Administrator rights through the shell's "runas" and the firewall rule through netsh.

// The system headers need this order.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <cwctype>

#include "platform/platform.hpp"
#include "platform/windows/child.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel {

namespace {

constexpr char FIREWALL_RULE[] = "Orbisk Vantrel";
constexpr double NETSH_TIMEOUT_S = 15;

// Only four ASCII characters count as blank, so the bytes of UTF-8 letters are kept. The end is
// cut first: an all-blank string is already empty when i is counted, and substr(0) gives an empty
// string.
std::string trim(std::string s) {
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::wstring lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
  return s;
}

}  // namespace

bool is_admin() { return IsUserAnAdmin() != FALSE; }

// Blocks until the elevated copy exits, then hands back its exit code. A declined prompt gives
// REFUSED with no error text; any other failure to start gives FAILED with the system's text.
Relaunch relaunch_elevated(const std::vector<std::string>& args) {
  Relaunch r;
  const std::filesystem::path exe = executable_path();
  if (exe.empty()) {
    r.error = win::last_error();
    return r;
  }
  // Each argument in double quotes, joined by single spaces.
  std::string params;
  for (const auto& a : args) {
    if (!params.empty()) params += ' ';
    params += '"' + a + '"';
  }
  // Named variables, because sei keeps bare pointers into them that must stay valid through the
  // ShellExecuteExW call.
  const std::wstring wparams = win::widen(params);
  const std::wstring dir = exe.parent_path().wstring();
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  // NOCLOSEPROCESS makes the shell fill in hProcess, which the wait below needs. NOASYNC makes the
  // call finish its work before it returns, so it does not depend on a message loop in this
  // thread.
  sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  sei.lpVerb = L"runas";
  sei.lpFile = exe.c_str();
  sei.lpParameters = wparams.c_str();
  sei.lpDirectory = dir.c_str();
  sei.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&sei) || reinterpret_cast<INT_PTR>(sei.hInstApp) <= 32) {
    const DWORD e = GetLastError();
    r.kind = e == ERROR_CANCELLED ? Relaunch::REFUSED : Relaunch::FAILED;
    if (r.kind == Relaunch::FAILED) r.error = win::error_text(e);
    return r;
  }
  // The shell can succeed without giving a process handle; the result is then still RAN, with the
  // code left at its default.
  win::Handle process(sei.hProcess);
  if (process) {
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.get(), &code)) r.code = static_cast<int>(code);
  }
  r.kind = Relaunch::RAN;
  return r;
}

// Windows has no desktop user to drop to: an elevated copy runs as the same user already.
RightsDrop drop_to_desktop_user() { return {}; }

void ensure_firewall(const LogFn& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  const std::filesystem::path exe = executable_path();
  const std::string name = std::string("name=") + FIREWALL_RULE;
  const std::vector<std::string> rule{"netsh", "advfirewall", "firewall"};
  // Puts the common words in front and runs one command. The time limit holds for each call, so
  // the three calls below can take up to 45 seconds together.
  auto netsh = [&](std::vector<std::string> words) {
    std::vector<std::string> argv = rule;
    argv.insert(argv.end(), words.begin(), words.end());
    return run_child(argv, NETSH_TIMEOUT_S);
  };
  ChildResult show = netsh({"show", "rule", name});
  // The exit code is not looked at here: netsh also fails when no rule has this name, and that
  // case must go on to the add.
  if (!show.started || show.timed_out) {
    say("Güvenlik duvarı denetlenemedi: " + show.error);
    return;
  }
  if (lower(win::widen(show.out)).find(lower(exe.wstring())) != std::wstring::npos) return;
  // netsh accepts several rules of one name, so without this an add would pile up next to an old
  // rule. The result is ignored, since there may be nothing to delete.
  netsh({"delete", "rule", name});
  ChildResult add = netsh({"add", "rule", name, "dir=in", "action=allow",
                           "program=" + win::narrow(exe.wstring()), "enable=yes", "profile=any"});
  if (!add.started || add.timed_out) {
    say("Güvenlik duvarı denetlenemedi: " + add.error);
    return;
  }
  if (add.exit_code == 0)
    say("Güvenlik duvarı izni eklendi");
  else
    say("Güvenlik duvarı izni eklenemedi: " + trim(add.out));
}

}  // namespace vantrel
