/*
 * Builds the faults that interrupt a flash on an emulated device and undoes them. InjectFault
 * fills the part's address into a hook that replaces the answer to that part's WRITE_PART_2 with
 * FaultyAnswer's bytes, or, for CutOff, sets the device to disconnect after part k. RestoreDevice
 * clears both and replugs. Both reset the shared FINISH_OK counter, so it counts only the run that
 * follows.
 */
#include "Interruption.h"

#include <algorithm>
#include <optional>

#include "WorkerKit.h"
#include "emulator/EmuControl.h"
#include "protocol/Packet.h"
#include "protocol/WriteResult.h"
#include "tests/support/FlashFacts.h"

namespace {

constexpr uint32_t kFirstPart = 0xA000;  // start of sector 10, the first application sector

// Returns the bytes that replace the device's answer; nullopt leaves the device's own answer in
// place.
std::optional<std::vector<uint8_t>> FaultyAnswer(FaultType fault, const ztemu::RequestRecord& r) {
  switch (fault) {
    case FaultType::AckLost:
      return std::vector<uint8_t>();
    case FaultType::AckShort: {
      std::vector<uint8_t> ack = BuildPacket(STATUS_OK, r.Sector, r.Address);
      // Dropping the last byte leaves an acknowledgement one byte too short.
      ack.pop_back();
      return ack;
    }
    case FaultType::AckWrongAddress:
      // The acknowledgement echoes the next part's address instead of this one.
      return BuildPacket(STATUS_OK, r.Sector, r.Address + kPartBytes);
    case FaultType::CutOff:
      break;
  }
  return std::nullopt;  // the device answers, and the bench cuts it off after part k
}

}  // namespace

// The range starts with six 4 KiB sectors (8 parts each), then four 32 KiB sectors (64 each).
uint32_t PartAddress(int k) {
  return kFirstPart + static_cast<uint32_t>(k - 1) * kPartBytes;
}
bool EndsSector(int k) {
  // k=8 ends the first 4 KiB sector; k=48 ends the sixth; k=112 ends the first 32 KiB sector,
  // since (112-48)%64==0.
  return k <= 48 ? k % 8 == 0 : (k - 48) % 64 == 0;
}

void InjectFault(int id, FaultType fault, int k, std::atomic<int>& finishOk) {
  finishOk = 0;
  if (fault == FaultType::CutOff) {
    ztemu::Configure(id, [k](ztemu::DeviceConfig& c) { c.DisconnectAfterParts = k; });
  }
  const uint32_t address = PartAddress(k);
  ztemu::SetAnswerHook(id,
                       [&finishOk, fault, address](
                           const ztemu::RequestRecord& r) -> std::optional<std::vector<uint8_t>> {
                         // Text requests pass through untouched and are never counted.
                         if (r.IsText) return std::nullopt;
                         if (r.Code == FINISH_OK) ++finishOk;
                         if (r.Code == WRITE_PART_2 && r.Address == address)
                           return FaultyAnswer(fault, r);
                         return std::nullopt;
                       });
}

void RestoreDevice(int id, std::atomic<int>& finishOk) {
  finishOk = 0;
  ztemu::SetAnswerHook(id, [&finishOk](const ztemu::RequestRecord& r) {
    if (!r.IsText && r.Code == FINISH_OK) ++finishOk;
    return std::optional<std::vector<uint8_t>>();
  });
  // The disconnect limit is cleared before the replug, so the fresh session is not cut off again.
  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.DisconnectAfterParts.reset(); });
  ztemu::Unplug(id);
  ztemu::Replug(id);
}

int32_t ExpectedResult(FaultType fault, int k) {
  // CutOff at k=8 gives wrEraseFailed; at k=kBuiltinParts no sector follows, so it gives
  // wrWriteFailed.
  return fault == FaultType::CutOff && EndsSector(k) && k < kBuiltinParts ? wrEraseFailed
                                                                          : wrWriteFailed;
}

std::vector<uint8_t> FlashAfterGoodRun(const std::vector<uint8_t>& image, uint8_t fill) {
  return flashfacts::FlashAfterRun(flashfacts::kCpu512K, flashfacts::BuiltinBody(image), fill);
}
