// The udev monitor that cannot be made, as where netlink is refused: while
// ZTTEST_UDEV_MONITOR_FAILS is set, udev_monitor_new_from_netlink gives null with EPERM;
// otherwise it is libudev's own. Linked into a test program, or preloaded (LD_PRELOAD) into a
// program that a test runs, it stands before libudev's. A system failure that a test cannot
// bring about otherwise without privileges.
#include <dlfcn.h>
#include <libudev.h>

#include <cerrno>
#include <cstdlib>

extern "C" udev_monitor* udev_monitor_new_from_netlink(udev* context, const char* name) {
  const char* fails = std::getenv("ZTTEST_UDEV_MONITOR_FAILS");
  if (fails != nullptr && *fails != '\0') {
    errno = EPERM;
    return nullptr;
  }
  using Real = udev_monitor* (*)(udev*, const char*);
  static const auto real =
      reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "udev_monitor_new_from_netlink"));
  return real != nullptr ? real(context, name) : nullptr;
}
