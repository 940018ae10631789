// A driver library that reports what a test tells it to, for counts that no working device
// produces: a short write, or more bytes than were asked for. It exports the entry points of
// both the vendor library and the maker's library, and this state for the test.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct TFakeDriverState {
  std::vector<uint32_t> WriteLengths;  // length of every FT_Write / QM_Write call, in order
  std::deque<int64_t> WriteReports;    // bytes-written to report, one per call; then the truth
  int64_t ReadReport = -1;             // bytes-read to report; -1: the bytes really copied
  uint32_t Queued = 0;                 // bytes waiting to be read
  std::string OpenedSerial;
};

extern "C" TFakeDriverState* ZtFakeDriverState();
