// The device path's locks and waits (platform/Sync.h): on Windows they are the system's slim
// locks, critical sections and condition variables behind the standard types' interface.
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Both kinds of mutex the condition variable serves, as the bench and the event queue use them.
template <class M, class C>
void NotifiedWaiterSeesTheChange() {
  M mutex;
  C changed;
  bool ready = false;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return ready; }));
  EXPECT_TRUE(lock.owns_lock());
  lock.unlock();
  setter.join();
}

TEST(SyncTest, ANotifiedWaiterWakesWithTheLockHeld) {
  NotifiedWaiterSeesTheChange<platform::Mutex, platform::ConditionVariable>();
  NotifiedWaiterSeesTheChange<platform::RecursiveMutex, platform::ConditionVariableAny>();
}

TEST(SyncTest, ATimedWaitEndsAtItsDeadlineNotBefore) {
  platform::RecursiveMutex mutex;
  platform::ConditionVariableAny never;
  std::unique_lock lock(mutex);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + 30ms;
  EXPECT_EQ(never.wait_until(lock, deadline), std::cv_status::timeout);
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  EXPECT_FALSE(never.wait_for(lock, 5ms, [] { return false; }));
  EXPECT_TRUE(lock.owns_lock());
}

// A recursive mutex taken twice by its holder keeps another thread out until both are released.
TEST(SyncTest, LocksExcludeOtherThreadsAndReadersShareTheirs) {
  platform::RecursiveMutex recursive;
  recursive.lock();
  EXPECT_TRUE(recursive.try_lock());
  bool otherGot = true;
  std::thread([&] { otherGot = recursive.try_lock(); }).join();
  EXPECT_FALSE(otherGot);
  recursive.unlock();
  recursive.unlock();
  std::thread([&] {
    otherGot = recursive.try_lock();
    if (otherGot) recursive.unlock();
  }).join();
  EXPECT_TRUE(otherGot);

  platform::SharedMutex table;
  std::shared_lock reader(table);
  bool otherRead = false, otherWrote = true;
  std::thread([&] {
    otherRead = table.try_lock_shared();
    if (otherRead) table.unlock_shared();
    otherWrote = table.try_lock();
  }).join();
  EXPECT_TRUE(otherRead);
  EXPECT_FALSE(otherWrote);
}

}  // namespace
