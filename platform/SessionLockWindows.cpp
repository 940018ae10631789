#include "SessionLock.h"

#include <windows.h>

#include "UserPlaces.h"
#include "WindowsText.h"

namespace platform {

namespace {

constexpr char kSessionNamespace[] = "Local\\";

std::wstring SessionName(const std::string& name) {
  return WideFromUtf8(kSessionNamespace + name);
}

// The mutex that a program called `program` holds beside the lock while it holds the lock.
std::string HolderMarkName(const std::string& lock, const std::string& program) {
  return lock + '.' + program;
}

bool MutexExists(const std::string& name) {
  HANDLE handle = OpenMutexW(SYNCHRONIZE, FALSE, SessionName(name).c_str());
  if (handle == nullptr) return false;
  CloseHandle(handle);
  return true;
}

// A named mutex of the session that this thread holds.
class HeldMutex {
 public:
  HeldMutex() = default;
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;
  ~HeldMutex() {
    if (held_) ReleaseMutex(handle_);
    if (handle_ != nullptr) CloseHandle(handle_);
  }

  // Takes the mutex `name`, waiting at most `waitMs` for a holder to let it go.
  SessionLock::Outcome Take(const std::string& name, unsigned waitMs, std::string& reason) {
    if (handle_ == nullptr) {
      handle_ = CreateMutexW(nullptr, FALSE, SessionName(name).c_str());
      if (handle_ == nullptr) {
        reason = SystemErrorText(GetLastError());
        return SessionLock::Outcome::Failed;
      }
    }
    switch (WaitForSingleObject(handle_, waitMs)) {
      case WAIT_OBJECT_0:
      // A holder that ended without letting go: the mutex passes on, as a lock file of a process
      // that is gone is taken over.
      case WAIT_ABANDONED:
        held_ = true;
        return SessionLock::Outcome::Taken;
      case WAIT_TIMEOUT:
        return SessionLock::Outcome::HeldByAnother;
      default:
        reason = SystemErrorText(GetLastError());
        return SessionLock::Outcome::Failed;
    }
  }

 private:
  HANDLE handle_ = nullptr;
  bool held_ = false;
};

}  // namespace

struct SessionLock::Held {
  HeldMutex Lock;
  HeldMutex HolderMark;
};

bool SessionLock::KeptInFolder() {
  return false;
}

SessionLock::SessionLock(const std::string& folder, const std::string& name)
    : folder_(folder), name_(name), where_(kSessionNamespace + name) {}

SessionLock::~SessionLock() {
  Release();
}

SessionLock::Outcome SessionLock::Take(unsigned waitMs, const std::string& program,
                                       std::string& reason) {
  if (held_ != nullptr) return Outcome::Taken;
  auto held = std::make_unique<Held>();
  const Outcome outcome = held->Lock.Take(name_, waitMs, reason);
  if (outcome != Outcome::Taken) return outcome;
  std::string markReason;
  // Only its name is read by others; a failure hides who holds the lock, nothing more.
  held->HolderMark.Take(HolderMarkName(name_, program), 0, markReason);
  held_ = std::move(held);
  return Outcome::Taken;
}

void SessionLock::Release() {
  held_.reset();
}

// A pipe of this user's: pipe names are seen by every session of the machine.
std::string SessionLock::SocketName() const {
  return name_ + '-' + CurrentUserIdText();
}

std::string SessionLock::Holder(const std::string& known) const {
  return MutexExists(HolderMarkName(name_, known)) ? known : std::string();
}

// A named mutex keeps no word of the process that holds it.
int64_t SessionLock::HolderPid() const {
  return 0;
}

}  // namespace platform
