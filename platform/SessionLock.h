// The one lock that the loaders of a user hold on the trackers, so that the window and ztflash
// never drive the same trackers at once, and the name of the local socket through which its
// holder is reached.
// - Linux: a lock file in a private folder of the user's that the caller names, locked with
//   flock(2): the system lets it go when its holder ends, however it ends, and a file left by a
//   holder that is gone is taken over. The file records its holder as Qt's lock files do (its
//   process id, program and host, a line each), for others to read. The socket lies beside it.
// - Windows: a named mutex of the user's session, which the system passes on when its holder
//   ends, and beside it a second mutex named after the holding program, so that others can
//   tell who holds the lock. The socket is a named pipe of this user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class SessionLock {
 public:
  enum class Outcome {
    Taken,          // this process holds it until Release, the object's end or its own end
    HeldByAnother,  // another process of the user holds it
    Failed          // it cannot be had at all; the reason says why
  };

  // Whether the lock lives in a folder that the caller names (Linux), or in the user's session
  // by its name alone (Windows: the folder is not used).
  static bool KeptInFolder();

  // The lock called `name`, in `folder` where it is kept in one. Nothing is touched yet.
  SessionLock(const std::string& folder, const std::string& name);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Takes the lock, waiting at most `waitMs` for its holder to let it go; `program` is recorded
  // as its holder. Failed, with the reason in the system's words, when the lock cannot be made
  // (Linux: also when something other than a regular file stands at its path). A lock is taken
  // and let go on one thread.
  Outcome Take(unsigned waitMs, const std::string& program, std::string& reason);
  // Lets the lock go (the destructor does too).
  void Release();

  // The lock file, or the mutex's name, for messages.
  const std::string& Where() const { return where_; }
  // The name of the local socket through which the holder is reached.
  std::string SocketName() const;
  // The program that holds the lock now, as it recorded itself. Where the system keeps no such
  // record (Windows), `known` when a program of that name holds it. Empty when no one tells.
  std::string Holder(const std::string& known) const;
  // The process that holds the lock now, where the lock records it (Linux); 0 when no one tells.
  int64_t HolderPid() const;

 private:
  // What the system gives the holder (Linux: the locked file; Windows: the two mutexes).
  struct Held;

  std::string folder_;
  std::string name_;
  std::string where_;
  std::unique_ptr<Held> held_;
};

}  // namespace platform
