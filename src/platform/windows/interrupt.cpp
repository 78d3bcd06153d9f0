#include "platform/interrupt.hpp"

#include <windows.h>

namespace vantrel {

namespace {

HANDLE g_stop_event = nullptr;

// Runs on a thread of the system's; the waiting thread does the shutdown. For a closing
// console or session the system ends the process when this returns, so it waits for the
// shutdown a few seconds first.
BOOL WINAPI on_console_event(DWORD type) {
  if (!g_stop_event) return FALSE;
  SetEvent(g_stop_event);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    Sleep(4000);
  return TRUE;
}

}  // namespace

StopRequests::StopRequests() {
  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  HANDLE e = g_stop_event;
  g_stop_event = nullptr;
  if (e) CloseHandle(e);
}

bool StopRequests::wait(double seconds) {
  if (!g_stop_event) {
    Sleep(static_cast<DWORD>(seconds * 1000));
    return false;
  }
  return WaitForSingleObject(g_stop_event, static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0;
}

}  // namespace vantrel
