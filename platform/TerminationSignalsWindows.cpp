#include "TerminationSignals.h"

#include <windows.h>

#include <mutex>

namespace platform {
namespace {

// After the console is closed the system ends the process once the handler returns, or after
// about 5 s. The handler waits this long for the program to stop its runs and end by itself.
constexpr DWORD kCloseGraceMs = 4500;

std::mutex g_mutex;
TerminationCallback g_callback;  // empty when no watch runs
HANDLE g_stopped = nullptr;      // set when the watch ends

BOOL WINAPI OnConsoleControl(DWORD event) {
  TerminationRequest request = TerminationRequest::Terminate;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request = TerminationRequest::Interrupt;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  HANDLE stopped = nullptr;
  {
    const std::lock_guard lock(g_mutex);
    if (!g_callback) return FALSE;
    // The system calls the handler on a thread of its own made for the event.
    g_callback(request);
    stopped = g_stopped;
  }
  if (request == TerminationRequest::Terminate) WaitForSingleObject(stopped, kCloseGraceMs);
  return TRUE;
}

}  // namespace

bool StartTerminationWatch(TerminationCallback callback) {
  const std::lock_guard lock(g_mutex);
  if (g_callback) return false;
  if (g_stopped == nullptr) g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stopped == nullptr || !SetConsoleCtrlHandler(OnConsoleControl, TRUE)) return false;
  ResetEvent(g_stopped);
  g_callback = std::move(callback);
  return true;
}

void StopTerminationWatch() {
  const std::lock_guard lock(g_mutex);
  if (!g_callback) return;
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_callback = nullptr;
  // The event stays for the process: a handler that is still waiting holds it.
  SetEvent(g_stopped);
}

void IgnoreBrokenPipes() {
  // Windows has no signal for it: a write to a closed pipe fails with ERROR_NO_DATA.
}

}  // namespace platform
