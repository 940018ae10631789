// The udev monitor's thread when its socket goes bad: an error on it is read and cleared (events
// may have been lost: a change is reported), a socket that is gone ends the notifications with
// their reason; the thread never spins on poll. The test puts such a socket in the monitor's
// place: it finds the monitor's descriptor as the one socket that Start made, puts another file
// on that number, and interrupts the thread's poll so that it polls the new one.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "platform/UsbDeviceNotifications.h"

namespace {

// Long enough for a thread to be scheduled on a loaded machine; it costs nothing when the
// callback comes.
constexpr int kCallbackWaitMs = 5000;
// How long the thread is watched for spinning, and the processor time it may take meanwhile. A
// thread that waits in poll takes none; one that polls a bad socket again and again takes all
// it is given, tens of milliseconds even on a machine loaded many times over.
constexpr int kSpinWatchMs = 500;
constexpr double kSpinCpuLimitMs = 5;

std::set<int> SocketDescriptors() {
  std::set<int> sockets;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return sockets;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind("socket:", 0) == 0) {
      sockets.insert(std::atoi(entry->d_name));
    }
  }
  ::closedir(dir);
  return sockets;
}

// Every thread of the process gets a signal whose handler does nothing: a poll under way
// returns EINTR, and the thread polls its descriptors as they are now.
void InterruptEveryThread() {
  struct sigaction action = {};
  action.sa_handler = [](int) {};
  ::sigaction(SIGUSR2, &action, nullptr);
  DIR* dir = ::opendir("/proc/self/task");
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ::syscall(SYS_tgkill, ::getpid(), std::atoi(entry->d_name), SIGUSR2);
  }
  ::closedir(dir);
}

std::set<int> Threads() {
  std::set<int> threads;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return threads;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') threads.insert(std::atoi(entry->d_name));
  }
  ::closedir(dir);
  return threads;
}

// The time a thread of this process has run, in ms (the kernel's scheduler statistics); 0 for
// a thread that has ended.
double ThreadCpuMs(int thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
  double runNs = 0;
  stat >> runNs;
  return runNs / 1e6;
}

// A connected UDP socket with an error pending (its datagram met a closed port): it polls as
// POLLERR, and only reading the error clears it.
int SocketWithPendingError() {
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A port that was free a moment ago and that nothing listens on now.
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::send(fd, "x", 1, 0);
  pollfd waiting = {fd, 0, 0};
  ::poll(&waiting, 1, kCallbackWaitMs);
  return (waiting.revents & POLLERR) != 0 ? fd : -1;
}

class UdevMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::set<int> before = SocketDescriptors();
    const std::set<int> threadsBefore = Threads();
    std::string error;
    notifications = platform::UsbDeviceNotifications::Start(
        [this] {
          const std::lock_guard lock(mutex);
          ++changes;
          wake.notify_all();
        },
        [this](const std::string& why) {
          const std::lock_guard lock(mutex);
          ended = why.empty() ? "(no reason)" : why;
          wake.notify_all();
        },
        error);
    ASSERT_NE(notifications, nullptr) << error;
    for (const int fd : SocketDescriptors()) {
      if (before.count(fd) == 0) monitorFd = fd;
    }
    ASSERT_GE(monitorFd, 0) << "no new socket: the monitor's descriptor was not found";
    for (const int thread : Threads()) {
      if (threadsBefore.count(thread) == 0) monitorThread = thread;
    }
    ASSERT_GE(monitorThread, 0) << "no new thread: the monitor's thread was not found";
  }
  void TearDown() override { notifications.reset(); }

  // Puts `fd` in the monitor's place and makes the thread poll it.
  void ReplaceMonitorSocket(int fd) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, monitorFd), monitorFd);
    ::close(fd);
    InterruptEveryThread();
  }

  template <class Predicate>
  bool WaitFor(Predicate done) {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, std::chrono::milliseconds(kCallbackWaitMs), done);
  }

  // The processor time the monitor's thread takes over kSpinWatchMs.
  double MonitorCpuMsOverAWhile() const {
    const double start = ThreadCpuMs(monitorThread);
    ::usleep(kSpinWatchMs * 1000);
    return ThreadCpuMs(monitorThread) - start;
  }

  std::unique_ptr<platform::UsbDeviceNotifications> notifications;
  int monitorFd = -1;
  int monitorThread = -1;
  std::mutex mutex;
  std::condition_variable wake;
  int changes = 0;
  std::string ended;
};

TEST_F(UdevMonitorTest, ErrorOnTheSocketIsReadReportedAsChangeAndNotSpunOn) {
  ReplaceMonitorSocket(SocketWithPendingError());
  EXPECT_TRUE(WaitFor([&] { return changes == 1; })) << "the error was not reported as a change";
  EXPECT_LT(MonitorCpuMsOverAWhile(), kSpinCpuLimitMs) << "the monitor's thread spins";
  const std::lock_guard lock(mutex);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ended, "") << "one error is no end";
}

TEST_F(UdevMonitorTest, HungUpSocketEndsTheNotificationsOnceWithItsReason) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[1]);  // its reader polls as POLLHUP from now on, with nothing to read
  ReplaceMonitorSocket(pipeFds[0]);
  EXPECT_TRUE(WaitFor([&] { return !ended.empty(); })) << "the end was not reported";
  EXPECT_LT(MonitorCpuMsOverAWhile(), kSpinCpuLimitMs) << "the monitor's thread spins";
  const std::lock_guard lock(mutex);
  EXPECT_NE(ended.find("closed"), std::string::npos) << ended;
}

}  // namespace
