#include "SessionMutex.h"

#include <windows.h>

#include "WindowsText.h"

namespace platform {

namespace {

std::wstring SessionName(const std::string& name) {
  return WideFromUtf8("Local\\" + name);
}

}  // namespace

SessionMutex::SessionMutex(const std::string& name) : name_(name) {}

bool SessionMutex::Exists(const std::string& name) {
  HANDLE handle = OpenMutexW(SYNCHRONIZE, FALSE, SessionName(name).c_str());
  if (handle == nullptr) return false;
  CloseHandle(handle);
  return true;
}

SessionMutex::~SessionMutex() {
  if (held_) ReleaseMutex(handle_);
  if (handle_ != nullptr) CloseHandle(handle_);
}

SessionMutex::Outcome SessionMutex::Take(unsigned waitMs, std::string& reason) {
  if (held_) return Outcome::Taken;
  if (handle_ == nullptr) {
    handle_ = CreateMutexW(nullptr, FALSE, SessionName(name_).c_str());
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
