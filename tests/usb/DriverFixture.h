// Binds the process-wide driver tables for one test and puts them back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "usb/DriverLibs.h"

class DriverTablesGuard {
 public:
  DriverTablesGuard() : ftdiLib_(FtdiLib), qmLib_(QmLib), ftdiApi_(FtdiApi), qmApi_(QmApi) {}
  ~DriverTablesGuard() {
    FtdiLib = ftdiLib_;
    QmLib = qmLib_;
    FtdiApi = ftdiApi_;
    QmApi = qmApi_;
  }
  DriverTablesGuard(const DriverTablesGuard&) = delete;
  DriverTablesGuard& operator=(const DriverTablesGuard&) = delete;

 private:
  void* ftdiLib_;
  void* qmLib_;
  TFtdiApi ftdiApi_;
  TQmApi qmApi_;
};
