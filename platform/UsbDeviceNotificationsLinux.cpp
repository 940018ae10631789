// The udev monitor, read on a thread of its own that also watches a pipe through which the
// destructor wakes it.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "UsbDeviceNotifications.h"

namespace platform {

namespace {

// The control socket every running udev daemon keeps.
constexpr char kUdevControlPath[] = "/run/udev/control";
// Errors on the monitor's socket one after another, with no event received between them, before
// the monitor counts as broken. One error is the socket's receive buffer that overflowed under a
// burst of events (ENOBUFS): reading it clears it, and only those events are lost.
constexpr int kMonitorErrorsInRowMax = 3;

bool IsDeviceSetChange(const char* action) {
  if (action == nullptr) return false;
  return std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 ||
         std::strcmp(action, "change") == 0;
}

class UdevNotifications final : public UsbDeviceNotifications {
 public:
  UdevNotifications(Changed changed, Ended ended)
      : changed_(std::move(changed)), ended_(std::move(ended)) {}

  bool Open(std::string& error) {
    udev_ = udev_new();
    if (udev_ == nullptr) {
      error = "udev_new failed";
      return false;
    }
    errno = 0;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0 || udev_monitor_get_fd(monitor_) < 0) {
      error = "the udev monitor could not be made";
      if (errno != 0) error += std::string(": ") + std::strerror(errno);
      return false;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  ~UdevNotifications() override {
    if (thread_.joinable()) {
      const char byte = 0;
      while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (const int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
  }

 private:
  void Run() {
    const int monitorFd = udev_monitor_get_fd(monitor_);
    pollfd fds[2] = {{monitorFd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int errorsInRow = 0;
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ended_(std::string("poll on the udev monitor: ") + std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;  // the owner stops us
      const short events = fds[0].revents;
      // Both stay set until the socket goes: polling again would return at once, for ever.
      if ((events & (POLLHUP | POLLNVAL)) != 0) {
        ended_("the udev monitor's socket was closed");
        return;
      }
      if ((events & POLLERR) != 0) {
        // Reading the socket's error clears it. Events may have been lost meanwhile: the
        // devices are looked at again.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(monitorFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (++errorsInRow >= kMonitorErrorsInRowMax) {
          ended_(std::string("the udev monitor's socket keeps failing: ") + std::strerror(error));
          return;
        }
        changed_();
        continue;
      }
      if ((events & POLLIN) == 0) continue;
      errorsInRow = 0;
      // The monitor's socket does not block: every queued event, reported once as a batch.
      bool changed = false;
      while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        if (IsDeviceSetChange(udev_device_get_action(device))) changed = true;
        udev_device_unref(device);
      }
      if (changed) changed_();
    }
  }

  const Changed changed_;
  const Ended ended_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<UsbDeviceNotifications> UsbDeviceNotifications::Start(Changed changed, Ended ended,
                                                                      std::string& error) {
  auto notifications = std::make_unique<UdevNotifications>(std::move(changed), std::move(ended));
  if (!notifications->Open(error)) return nullptr;
  return notifications;
}

bool UsbDeviceNotificationsAvailable() {
  return ::access(kUdevControlPath, F_OK) == 0;
}

}  // namespace platform
