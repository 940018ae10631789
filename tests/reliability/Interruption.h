// Interruptions of a flash of the built-in image into a device with the 512 KiB map: the device
// cut off after part k, or the acknowledgement of part k lost for good, cut to 13 bytes, or
// echoing another address. Shared by the worker-level and the window-level cases.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "tests/support/FlashFacts.h"

constexpr int kBuiltinParts = flashfacts::kBuiltinParts512K;

enum class FaultType { CutOff, AckLost, AckShort, AckWrongAddress };

// Flash address of part k (1-based) of the run, and whether that part ends a sector.
uint32_t PartAddress(int k);
bool EndsSector(int k);

// The fault at part k, and a hook on the device that counts the FINISH_OK requests it takes.
void InjectFault(int id, FaultType fault, int k, std::atomic<int>& finishOk);
// The device back whole: the fault removed, unplugged and plugged again (a fresh session, the
// flash kept). FINISH_OK requests are still counted.
void RestoreDevice(int id, std::atomic<int>& finishOk);
// The result code of the interrupted run: losing the device right after a sector's last part
// fails the next sector's erase; everything else fails a write.
int32_t ExpectedResult(FaultType fault, int k);

// The whole flash of a device whose flash held `fill` after a good run of the built-in image
// file `image` (tests/support/FlashFacts.h).
std::vector<uint8_t> FlashAfterGoodRun(const std::vector<uint8_t>& image, uint8_t fill);
