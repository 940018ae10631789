/*
 * Backs the Windows mutexes and condition variable with the system's slim reader/writer locks,
 * critical sections and condition variables, stored inside each object. The pointer-sized members
 * are read in place as an SRWLOCK and a CONDITION_VARIABLE, whose all-zero state is their initial
 * one, so only the critical section needs a constructor and a destructor. A wait reaches into the
 * mutex's private storage, as its friend, and the lock's type picks the SRW or critical-section
 * sleep.
 */
#include "Sync.h"

#include <windows.h>

namespace platform {
namespace {

// Each helper below reads a member in place as the system type, so that type must fit the member's
// size and alignment, or the build stops here.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));
static_assert(sizeof(CRITICAL_SECTION) <= 40 && alignof(CRITICAL_SECTION) <= 8);

SRWLOCK* Srw(void*& lock) {
  return reinterpret_cast<SRWLOCK*>(&lock);
}
CRITICAL_SECTION* Section(unsigned char* section) {
  return reinterpret_cast<CRITICAL_SECTION*>(section);
}
CONDITION_VARIABLE* Condition(void*& condition) {
  return reinterpret_cast<CONDITION_VARIABLE*>(&condition);
}

}  // namespace

void SharedMutex::lock() noexcept {
  AcquireSRWLockExclusive(Srw(lock_));
}
bool SharedMutex::try_lock() noexcept {
  return TryAcquireSRWLockExclusive(Srw(lock_)) != 0;
}
void SharedMutex::unlock() noexcept {
  ReleaseSRWLockExclusive(Srw(lock_));
}
void SharedMutex::lock_shared() noexcept {
  AcquireSRWLockShared(Srw(lock_));
}
bool SharedMutex::try_lock_shared() noexcept {
  return TryAcquireSRWLockShared(Srw(lock_)) != 0;
}
void SharedMutex::unlock_shared() noexcept {
  ReleaseSRWLockShared(Srw(lock_));
}

RecursiveMutex::RecursiveMutex() noexcept {
  InitializeCriticalSection(Section(section_));
}
RecursiveMutex::~RecursiveMutex() {
  DeleteCriticalSection(Section(section_));
}
void RecursiveMutex::lock() noexcept {
  EnterCriticalSection(Section(section_));
}
bool RecursiveMutex::try_lock() noexcept {
  return TryEnterCriticalSection(Section(section_)) != 0;
}
void RecursiveMutex::unlock() noexcept {
  LeaveCriticalSection(Section(section_));
}

void ConditionVariable::notify_one() noexcept {
  WakeConditionVariable(Condition(condition_));
}
void ConditionVariable::notify_all() noexcept {
  WakeAllConditionVariable(Condition(condition_));
}

// A wait that times out returns with the lock held again, as one that is woken does.
void ConditionVariable::WaitMs(std::unique_lock<Mutex>& lock, unsigned long ms) {
  // Flag 0 sleeps as the lock's exclusive owner, as a unique_lock holds it; the result is not
  // read, since wait_until checks the clock itself.
  SleepConditionVariableSRW(Condition(condition_), Srw(lock.mutex()->lock_), ms, 0);
}
void ConditionVariable::WaitMs(std::unique_lock<RecursiveMutex>& lock, unsigned long ms) {
  SleepConditionVariableCS(Condition(condition_), Section(lock.mutex()->section_), ms);
}

}  // namespace platform
