// Requests to end the program from outside: SIGINT and SIGTERM on Linux; Ctrl+C, Ctrl+Break and
// closing the console on Windows. Each is handed to a callback on a thread of the watch's own,
// never inside a signal handler, so the callback may do what any thread may.
#pragma once

#include <functional>

namespace platform {

enum class TerminationRequest {
  Interrupt,  // SIGINT; Ctrl+C or Ctrl+Break
  Terminate,  // SIGTERM; the console closed, the user logged off, the system shut down
};

using TerminationCallback = std::function<void(TerminationRequest)>;

// Starts the watch: every request from then on reaches `callback`. One watch at a time in a
// process; false when one runs already or the system refused.
bool StartTerminationWatch(TerminationCallback callback);
// Ends the watch: the system's previous handling comes back, and `callback` is not called again
// once this returns.
void StopTerminationWatch();

// Writes to a pipe whose reader has gone fail with an error instead of ending the program
// (SIGPIPE on Linux; Windows has no such signal).
void IgnoreBrokenPipes();

}  // namespace platform
