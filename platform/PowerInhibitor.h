// Keeping the machine awake while flashes run, and hearing that the session or the machine ends
// meanwhile, so that the runs can stop between sectors and log their ends first.
//
// Linux: logind's inhibitor locks, taken over the system D-Bus through sd-bus: "sleep" blocked
// and "shutdown" delayed while held; its PrepareForShutdown(true) signal is the end.
// Windows: the execution state of the inhibitor's thread (ES_SYSTEM_REQUIRED while held) and a
// hidden top-level window of that thread, which answers the session-end query during a hold
// with "no" and a block reason, and hears WM_ENDSESSION (a console program's control handler is
// not told of a logoff once user32 is loaded).
//
// Everything that touches the system happens on a thread of the inhibitor's own; Hold and
// Release only ask it and never wait for the system.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class PowerInhibitor {
 public:
  struct Callbacks {
    // The system cannot keep the machine awake here (no system bus, no logind; the reason in
    // English). At most once, on the inhibitor's thread; nothing else fails for it.
    std::function<void(const std::string& reason)> Unavailable;
    // The session or the machine is ending: what runs should stop now and its end be logged,
    // then Release. On the inhibitor's thread; it hands over and must not wait. Windows keeps
    // the session's end waiting (up to kSessionEndWaitMs) until Release.
    std::function<void()> SessionEnding;
  };

  // Windows: how long the session's end waits for the holder's Release once it has been told.
  static constexpr int kSessionEndWaitMs = 15000;

  // `who`: the program, `why`: what it does while held ("Идёт прошивка приборов"), both UTF-8,
  // as the system shows them (logind's list of inhibitors, Windows' shutdown screen). Nothing
  // is held yet; Linux reaches the bus at the first Hold.
  static std::unique_ptr<PowerInhibitor> Start(Callbacks callbacks, const std::string& who,
                                               const std::string& why);
  // Released, its thread ended: no callback comes once this returns.
  virtual ~PowerInhibitor() = default;
  PowerInhibitor(const PowerInhibitor&) = delete;
  PowerInhibitor& operator=(const PowerInhibitor&) = delete;

  // From now on the machine stays awake, and a shutdown or logoff waits.
  virtual void Hold() = 0;
  // Sleep and the session's end are free again.
  virtual void Release() = 0;

 protected:
  PowerInhibitor() = default;
};

// A seam for tests, where only the calls can be seen (Windows under Wine): each call that an
// inhibitor makes to the system from then on is also told to `observer`, on the inhibitor's
// thread, as text, e.g. "SetThreadExecutionState(ES_CONTINUOUS|ES_SYSTEM_REQUIRED)". Linux tells
// "Inhibit(sleep, block)" and "close(sleep)". Empty: none are told.
void ObservePowerCalls(std::function<void(const std::string& call)> observer);

}  // namespace platform
