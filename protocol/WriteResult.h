// Outcome codes of a flashing run.
#pragma once

#include <cstdint>

enum TWriteResult : int32_t {
  wrOk = 0,
  wrImageLoadFailed = 1,
  wrBadSectorMap = 2,
  wrImageTooLarge = 3,
  wrImageBlank = 4,
  wrEraseFailed = 5,
  wrWriteFailed = 6,
  // 7 and 8 are the scan's own error codes and never a flashing result.
  wrIncompatible = 9,
  wrOpenFailed = 10,  // the device could not be opened
  wrStopped = 11,     // a stop request ended the run before its last sector
};

// Scan error codes (TScanEndedEvent::ErrorCode).
constexpr int32_t kScanOpenFailed = 7;
constexpr int32_t kScanNoAnswer = 8;
