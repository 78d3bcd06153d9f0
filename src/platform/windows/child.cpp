// Child processes without a shell and without a console window. The arguments are quoted so the
// child's C runtime splits them back into exactly the words given; the child and everything it
// starts run in a job that is ended whole at the time-out or a stop.

#include "platform/windows/child.hpp"

#include <windows.h>

#include <chrono>
#include <cmath>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel {

namespace {

// The quoting the Microsoft C runtime undoes: backslashes are literal except before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An empty word still needs quotes, or it would vanish from the line and shift the words after
  // it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // The pending backslashes are doubled and one more escapes the quote: one backslash before a
    // quote gives 1 * 2 + 1 = 3. Before other characters they are written as they came.
    if (c == L'"')
      line.append(slashes * 2 + 1, L'\\');
    else
      line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  // Trailing backslashes end up before the closing quote, so they are doubled to keep them from
  // escaping it.
  line.append(slashes * 2, L'\\');
  line += L'"';
}

// Moves what the pipe holds now into `out`; false once the pipe has no writer left.
bool drain(HANDLE pipe, std::string& out) {
  for (;;) {
    DWORD avail = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe, which would hold up the stop
    // and deadline checks in run_child.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;
    if (avail == 0) return true;
    char buf[65536];
    DWORD n = 0;
    if (!ReadFile(pipe, buf, avail < sizeof buf ? avail : sizeof buf, &n, nullptr)) return false;
    out.append(buf, n);
  }
}

}  // namespace

std::string quote_command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += L' ';
    append_quoted(line, win::widen(argv[i]));
  }
  return win::narrow(line);
}

ChildResult run_child(const ChildSpec& req) {
  ChildResult r;
  if (req.argv.empty()) {
    r.error = "boş komut";
    return r;
  }
  std::wstring line = win::widen(quote_command_line(req.argv));
  std::wstring env_block;
  if (req.env) {
    // Each entry ends with a NUL, and one more NUL closes the whole block.
    for (const auto& e : *req.env) {
      env_block += win::widen(e);
      env_block += L'\0';
    }
    env_block += L'\0';
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
  if (!CreatePipe(&out_r, &out_w, &inherit, 0)) {
    r.error = win::last_error();
    return r;
  }
  win::Handle out_read(out_r), out_write(out_w);
  if (!CreatePipe(&err_r, &err_w, &inherit, 0)) {
    r.error = win::last_error();
    return r;
  }
  win::Handle err_read(err_r), err_write(err_w);
  // Both ends of each pipe were created inheritable; the child must get only the write ends.
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  win::Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr));

  win::Handle job(CreateJobObjectW(nullptr, nullptr));
  // Closing the last job handle ends whatever still runs in it, on every way out of this function.
  // Without a job the run goes on, but a time-out or stop then ends only the child itself.
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in.get();
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  // Started suspended so that it joins the job before running any code; a helper launched earlier
  // would stay outside the job.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                      req.env ? env_block.data() : nullptr, nullptr, &si, &pi)) {
    r.error = win::last_error();
    return r;
  }
  win::Handle process(pi.hProcess), thread(pi.hThread);
  if (job) AssignProcessToJobObject(job.get(), pi.hProcess);
  ResumeThread(pi.hThread);
  r.started = true;
  // Only the child holds the write ends now: the pipes end when it and its helpers are gone.
  out_write.reset();
  err_write.reset();
  null_in.reset();

  using Steady = std::chrono::steady_clock;
  // A negative time-out counts as zero. An infinite or NaN one becomes 1e9 seconds, about 31
  // years, because converting it to clock ticks would overflow.
  const auto deadline =
      Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(
                          std::isfinite(req.timeout_s) ? std::max(0.0, req.timeout_s) : 1e9));
  std::string raw_out, raw_err;
  bool out_open = true, err_open = true, exited = false, stopped = false;
  // Goes on until the child has exited and both pipes have ended, so a helper that inherited a
  // write end keeps the run open until the deadline. Draining in each round also keeps the child
  // from stalling on a full pipe. The stop is checked before the deadline, so when both apply the
  // run counts as stopped.
  while (out_open || err_open || !exited) {
    if (out_open) out_open = drain(out_r, raw_out);
    if (err_open) err_open = drain(err_r, raw_err);
    if (!exited) exited = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
    if (exited && !out_open && !err_open) break;
    if (req.stop.stop_requested()) {
      stopped = true;
      break;
    }
    if (Steady::now() >= deadline) {
      r.timed_out = true;
      break;
    }
    WaitForSingleObject(pi.hProcess, 10);
  }
  // After a forced end exit_code is left unset. The wait gives the child up to five seconds to go,
  // and the last drains collect what it wrote before that.
  if (r.timed_out || stopped) {
    if (job) TerminateJobObject(job.get(), 1);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
    drain(out_r, raw_out);
    drain(err_r, raw_err);
  } else {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) r.exit_code = static_cast<int>(code);
  }
  r.out = decode_output(raw_out);
  r.err = decode_output(raw_err);
  if (r.timed_out) r.error = "zaman aşımı";
  if (stopped) r.error = "durduruldu";
  return r;
}

std::optional<DesktopUser> desktop_user() { return std::nullopt; }

// The user is ignored: the result is this process's own environment.
std::vector<std::string> environment_for(const DesktopUser&) {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  // The block holds NUL-terminated strings back to back and ends with an empty one, so each step
  // skips a string and its NUL.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) out.push_back(win::narrow(p));
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace vantrel
