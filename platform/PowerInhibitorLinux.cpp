// logind's inhibitor locks over the system D-Bus, through sd-bus on a thread of the inhibitor's
// own (an sd-bus connection belongs to one thread). The connection is made at the first Hold
// and kept: its match hears PrepareForShutdown from then on.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "PowerInhibitor.h"

namespace platform {
namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
// A method call to logind that takes longer has failed: sd-bus waits 25 s by default.
constexpr uint64_t kLogindCallTimeoutUs = 5'000'000;

std::mutex g_observerMutex;
std::function<void(const std::string&)> g_observer;

void Observe(const std::string& call) {
  const std::lock_guard lock(g_observerMutex);
  if (g_observer) g_observer(call);
}

std::string BusErrorText(const sd_bus_error& error, int result) {
  if (error.message != nullptr) return error.message;
  if (error.name != nullptr) return error.name;
  return std::strerror(-result);
}

class LogindInhibitor final : public PowerInhibitor {
 public:
  LogindInhibitor(Callbacks callbacks, std::string who, std::string why)
      : callbacks_(std::move(callbacks)), who_(std::move(who)), why_(std::move(why)) {}

  bool Open() {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  ~LogindInhibitor() override {
    if (thread_.joinable()) {
      {
        const std::lock_guard lock(mutex_);
        stop_ = true;
      }
      Wake();
      thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
  }

  void Hold() override { Want(true); }
  void Release() override { Want(false); }

 private:
  // A lock that logind gave: held while its descriptor is open.
  struct Lock {
    const char* What;
    const char* Mode;
    int Fd = -1;
  };

  void Want(bool held) {
    {
      const std::lock_guard lock(mutex_);
      wanted_ = held;
    }
    Wake();
  }

  void Wake() {
    const uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void Run() {
    for (;;) {
      bool wanted = false;
      {
        const std::lock_guard lock(mutex_);
        if (stop_) break;
        wanted = wanted_;
      }
      if (wanted && !holding_) Take();
      if (!wanted && holding_) Drop();
      ProcessBus();  // also what came in while a call waited for its answer
      WaitForWork();
    }
    Drop();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  // Sleeps until the owner asks something or the bus has work.
  void WaitForWork() {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};
    int timeoutMs = -1;
    if (bus_ != nullptr) {
      fds[1].fd = sd_bus_get_fd(bus_);
      const int events = sd_bus_get_events(bus_);
      fds[1].events = static_cast<short>(events < 0 ? 0 : events);
      uint64_t untilUs = 0;
      if (sd_bus_get_timeout(bus_, &untilUs) > 0 && untilUs != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1'000'000 +
                               static_cast<uint64_t>(now.tv_nsec) / 1000;
        timeoutMs = untilUs <= nowUs ? 0 : static_cast<int>((untilUs - nowUs + 999) / 1000);
      }
    }
    if (::poll(fds, bus_ != nullptr ? 2 : 1, timeoutMs) < 0 && errno != EINTR) return;
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (bus_ != nullptr && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
        (fds[1].revents & POLLIN) == 0) {
      // The bus went away (the daemon ended): what was held went with it.
      CloseBus();
    }
  }

  void ProcessBus() {
    while (bus_ != nullptr) {
      const int processed = sd_bus_process(bus_, nullptr);
      if (processed < 0) {
        CloseBus();
        return;
      }
      if (processed == 0) return;
    }
  }

  void CloseBus() {
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    Drop();
  }

  // Connects at the first hold; a bus or a logind that is not there is said once, and nothing
  // is tried again after that.
  bool Connect() {
    if (bus_ != nullptr) return true;
    if (unavailable_) return false;
    int result = sd_bus_open_system(&bus_);
    if (result < 0) {
      bus_ = nullptr;
      Unavailable(std::string("the system bus cannot be reached: ") + std::strerror(-result));
      return false;
    }
    sd_bus_set_method_call_timeout(bus_, kLogindCallTimeoutUs);
    result =
        sd_bus_match_signal(bus_, nullptr, kLogindService, kLogindPath, kLogindManager,
                            "PrepareForShutdown", &LogindInhibitor::OnPrepareForShutdown, this);
    if (result < 0) {
      Unavailable(std::string("logind's shutdown signal cannot be heard: ") +
                  std::strerror(-result));
      sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
      return false;
    }
    return true;
  }

  void Take() {
    holding_ = true;
    if (!Connect()) return;
    for (Lock* lock : {&sleep_, &shutdown_}) {
      if (lock->Fd >= 0) continue;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_message* reply = nullptr;
      const int result =
          sd_bus_call_method(bus_, kLogindService, kLogindPath, kLogindManager, "Inhibit", &error,
                             &reply, "ssss", lock->What, who_.c_str(), why_.c_str(), lock->Mode);
      Observe(std::string("Inhibit(") + lock->What + ", " + lock->Mode + ")");
      int fd = -1;
      if (result >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
        // The reply owns its descriptor: the lock is a copy of it.
        lock->Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      } else {
        Unavailable(std::string("logind gave no ") + lock->What +
                    " lock: " + BusErrorText(error, result));
      }
      sd_bus_message_unref(reply);
      sd_bus_error_free(&error);
    }
  }

  void Drop() {
    holding_ = false;
    for (Lock* lock : {&sleep_, &shutdown_}) {
      if (lock->Fd < 0) continue;
      ::close(lock->Fd);
      lock->Fd = -1;
      Observe(std::string("close(") + lock->What + ")");
    }
  }

  void Unavailable(const std::string& reason) {
    if (unavailable_) return;
    unavailable_ = true;
    if (callbacks_.Unavailable) callbacks_.Unavailable(reason);
  }

  static int OnPrepareForShutdown(sd_bus_message* message, void* self, sd_bus_error*) {
    int starting = 0;
    if (sd_bus_message_read(message, "b", &starting) >= 0 && starting != 0) {
      auto* inhibitor = static_cast<LogindInhibitor*>(self);
      if (inhibitor->callbacks_.SessionEnding) inhibitor->callbacks_.SessionEnding();
    }
    return 0;
  }

  const Callbacks callbacks_;
  const std::string who_;
  const std::string why_;
  int wake_ = -1;
  std::mutex mutex_;
  bool wanted_ = false;  // under mutex_
  bool stop_ = false;    // under mutex_
  // The thread's own.
  sd_bus* bus_ = nullptr;
  bool holding_ = false;
  bool unavailable_ = false;
  Lock sleep_{"sleep", "block"};
  // Delayed, not blocked: the machine still goes down, after the runs have stopped between
  // sectors and logged their ends (logind waits up to its InhibitDelayMaxSec for that).
  Lock shutdown_{"shutdown", "delay"};
  std::thread thread_;  // last: it ends before the members it uses go
};

}  // namespace

std::unique_ptr<PowerInhibitor> PowerInhibitor::Start(Callbacks callbacks, const std::string& who,
                                                      const std::string& why) {
  auto inhibitor = std::make_unique<LogindInhibitor>(std::move(callbacks), who, why);
  if (!inhibitor->Open()) return nullptr;
  return inhibitor;
}

void ObservePowerCalls(std::function<void(const std::string& call)> observer) {
  const std::lock_guard lock(g_observerMutex);
  g_observer = std::move(observer);
}

}  // namespace platform
