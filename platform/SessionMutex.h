// The per-user lock as Windows keeps it: a named mutex in the user's session, held by one
// process at a time and given up by the system when that process ends, however it ends.
// Windows builds only; on Linux the lock is a lock file in the user's runtime folder, which
// station/ keeps through Qt (QLockFile).
#pragma once

#include <string>

namespace platform {

class SessionMutex {
 public:
  enum class Outcome {
    Taken,          // this process holds it until it ends or the object goes
    HeldByAnother,  // another process of the session holds it
    Failed          // it cannot be had at all; the reason says why
  };

  // `name` without a namespace: the mutex is made in the session's own ("Local\").
  explicit SessionMutex(const std::string& name);
  ~SessionMutex();
  SessionMutex(const SessionMutex&) = delete;
  SessionMutex& operator=(const SessionMutex&) = delete;

  // True when a process of the session holds a mutex of this name open.
  static bool Exists(const std::string& name);

  // Takes the mutex, waiting at most `waitMs` for a holder to let it go. A mutex belongs to a
  // thread: the object is made, taken and destroyed on one.
  Outcome Take(unsigned waitMs, std::string& reason);

 private:
  std::string name_;
  void* handle_ = nullptr;
  bool held_ = false;
};

}  // namespace platform
