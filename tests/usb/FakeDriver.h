// A driver library that reports what a test tells it to, for counts that no working device
// produces: a short write, or more bytes than were asked for. It exports the entry points of
// both the vendor library and the maker's library, and this state for the test.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct FakeDriverState {
  std::vector<uint32_t> WriteLengths;  // length of every FT_Write / QM_Write call, in order
  std::deque<int64_t> WriteReports;    // bytes-written to report, one per call; then the truth
  int64_t ReadReport = -1;             // bytes-read to report; -1: the bytes really copied
  uint32_t Queued = 0;                 // bytes waiting to be read
  std::string OpenedSerial;
};

extern "C" FakeDriverState* ZtFakeDriverState();

// The list calls, for tests that list from several threads: a list is FT_CreateDeviceInfoList
// then FT_GetDeviceInfoList, or QM_GetListDevices for the count then for the entries. Set
// Devices and DuringFirstCall before any thread lists.
struct FakeListCalls {
  int Devices = 0;                        // devices each list reports, each described "Zemtrak"
  std::atomic<int> Inside{0};             // lists between their first and their second call now
  std::atomic<int> MostInside{0};         // the most there were at once
  std::function<void()> DuringFirstCall;  // on the listing thread, inside the first call
};

extern "C" FakeListCalls* ZtFakeListCalls();
