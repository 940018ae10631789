#include "SessionMutex.h"

#include <windows.h>

#include "WindowsText.h"

namespace platform {

SessionMutex::SessionMutex(const std::string& name) : name_(name) {}

SessionMutex::~SessionMutex() {
  if (held_) ReleaseMutex(handle_);
  if (handle_ != nullptr) CloseHandle(handle_);
}

SessionMutex::Outcome SessionMutex::Take(unsigned waitMs, std::string& reason) {
  if (held_) return Outcome::Taken;
  if (handle_ == nullptr) {
    handle_ = CreateMutexW(nullptr, FALSE, WideFromUtf8("Local\\" + name_).c_str());
    if (handle_ == nullptr) {
      reason = SystemErrorText(GetLastError());
      return Outcome::Failed;
    }
  }
  switch (WaitForSingleObject(handle_, waitMs)) {
    case WAIT_OBJECT_0:
    // A holder that ended without letting go: the mutex passes on, as a lock file of a process
    // that is gone is taken over.
    case WAIT_ABANDONED:
      held_ = true;
      return Outcome::Taken;
    case WAIT_TIMEOUT:
      return Outcome::HeldByAnother;
    default:
      reason = SystemErrorText(GetLastError());
      return Outcome::Failed;
  }
}

}  // namespace platform
