// Worker tests run with a Qt application on the main thread, which is the hosts' thread, and with
// the driver libraries loaded as the program loads them (the emulated bench's, through
// LD_LIBRARY_PATH).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/BenchDrivers.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  BenchDrivers();
  return RUN_ALL_TESTS();
}
