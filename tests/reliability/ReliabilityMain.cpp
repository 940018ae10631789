// Reliability tests run with a widget application on the main thread (the hosts' and the
// window's thread), offscreen, with the driver libraries loaded as the program loads them: the
// emulated bench's, through LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include <malloc.h>

#include <QApplication>
#include <cstdio>

#include "usb/DriverLibs.h"

int main(int argc, char** argv) {
  // One malloc arena: resident memory then shows what the program keeps, not how many arenas
  // the allocator opened for the flashing threads (each new thread may warm up another one).
  mallopt(M_ARENA_MAX, 1);
  qputenv("ZTLOADER_NO_DIALOGS", "1");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const TDriverLibs libs = LoadMissingDrivers();
  if ((!libs.Ftdi.Present() || !libs.Qm.Present()) && !::testing::GTEST_FLAG(list_tests)) {
    std::fprintf(stderr, "the bench's driver libraries were not found (LD_LIBRARY_PATH)\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
