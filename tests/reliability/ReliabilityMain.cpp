// Reliability tests run with an application on the main thread (the hosts' and the window's
// thread; a widget application, offscreen, where the window's cases are built), with the driver
// libraries loaded as the program loads them: the emulated bench's, through LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#ifdef ZT_RELIABILITY_WINDOW
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include "tests/support/BenchDrivers.h"

int main(int argc, char** argv) {
  // One malloc arena: resident memory then shows what the program keeps, not how many arenas
  // the allocator opened for the flashing threads (each new thread may warm up another one).
  mallopt(M_ARENA_MAX, 1);
  qputenv("ZTLOADER_NO_DIALOGS", "1");
  // The window's runs here end with devices cut off mid-flash, and the tests read the records
  // those runs leave. Device-change notifications come from udev only (none where udev does not
  // run), so no scan the test did not start removes a cut-off device; the list watcher that stands
  // in for udev, and that backs udev up, is tested from outside the process.
  if (qEnvironmentVariableIsEmpty("ZTLOADER_HOTPLUG")) qputenv("ZTLOADER_HOTPLUG", "udev");
  if (qEnvironmentVariableIsEmpty("ZTLOADER_HOTPLUG_BACKSTOP")) {
    qputenv("ZTLOADER_HOTPLUG_BACKSTOP", "off");
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef ZT_RELIABILITY_WINDOW
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);  // the threads' cases need no widget
#endif
  ::testing::InitGoogleTest(&argc, argv);
  const DriverLibs& libs = BenchDrivers();
  if ((!libs.Ftdi.Present() || !libs.Qm.Present()) && !::testing::GTEST_FLAG(list_tests)) {
    std::fprintf(stderr, "the bench's driver libraries were not found (LD_LIBRARY_PATH)\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
