// The judgements of `ztflash doctor`: each check's verdict from the facts found (DoctorFacts.h),
// with what it found in words, what to do when it is not ok, and its JSON fields. The check's
// name and title are the caller's. Standard library only.
#pragma once

#include "DoctorFacts.h"
#include "DoctorVerdict.h"

// A 1 ms pause whose median or 99th percentile is longer than this slows every flash: warned.
// A pause is never a failure: the trackers are flashed, only more slowly.
constexpr double kPauseMedianWarnMs = 1.3;
constexpr double kPauseP99WarnMs = 4.0;
// A place with less free space than this is warned about: a day's log and a report grow.
constexpr uint64_t kLowFreeSpaceBytes = 10ull * 1024 * 1024;

CheckVerdict JudgeLibraries(const LibrariesFacts& facts);
CheckVerdict JudgeDeviceAccess(const DeviceAccessFacts& facts);
CheckVerdict JudgeTrackers(const TrackerFacts& facts);
CheckVerdict JudgeLatency(const TrackerFacts& facts);
CheckVerdict JudgePause(const PauseFacts& facts);
CheckVerdict JudgePlaces(const PlacesFacts& facts);
CheckVerdict JudgeLock(const LockFacts& facts);
CheckVerdict JudgeSystem(const SystemFacts& facts);

// "ztflash (process 4242)", "the loader's window (ztloader, process 17)", "the loader's window
// or another ztflash": who holds the lock, in words.
std::string LockHolderText(const LockFacts& facts);
