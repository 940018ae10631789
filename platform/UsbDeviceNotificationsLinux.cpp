// The udev monitor, read on a thread of its own that also watches a pipe through which the
// destructor wakes it.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "UsbDeviceNotifications.h"

namespace {

// The control socket every running udev daemon keeps.
constexpr char kUdevControlPath[] = "/run/udev/control";

bool IsDeviceSetChange(const char* action) {
  if (action == nullptr) return false;
  return std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 ||
         std::strcmp(action, "change") == 0;
}

class UdevNotifications final : public UsbDeviceNotifications {
 public:
  explicit UdevNotifications(Changed changed) : changed_(std::move(changed)) {}

  bool Open(std::string& error) {
    udev_ = udev_new();
    if (udev_ == nullptr) {
      error = "udev_new failed";
      return false;
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0 || udev_monitor_get_fd(monitor_) < 0) {
      error = "the udev monitor could not be made";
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
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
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
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<UsbDeviceNotifications> UsbDeviceNotifications::Start(Changed changed,
                                                                      std::string& error) {
  auto notifications = std::make_unique<UdevNotifications>(std::move(changed));
  if (!notifications->Open(error)) return nullptr;
  return notifications;
}

bool UsbDeviceNotificationsAvailable() {
  return ::access(kUdevControlPath, F_OK) == 0;
}
