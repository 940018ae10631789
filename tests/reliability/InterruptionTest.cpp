// A flash of the built-in image interrupted at every part: the device is cut off after k
// acknowledged parts, or the acknowledgement of part k is lost for good, cut to 13 bytes, or
// echoes another address. Every such run must end as a failure and never tell the device that
// the flash is complete; after the device comes back, the next flash succeeds and the flash
// holds the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>

#include "Tally.h"
#include "WorkerKit.h"
#include "protocol/Packet.h"

namespace {

constexpr int kParts = 304;              // the built-in image on the 512 KiB map
constexpr uint32_t kFirstPart = 0xA000;  // start of sector 10, the first application sector
constexpr uint32_t kRangeEnd = 0x30000;  // end of sector 19, the last one the image reaches
constexpr uint32_t kMapBytes = 0x80000;
constexpr uint8_t kFill = 0x00;  // a fresh flash: any unerased sector shows
// Runs mostly wait (1 ms pauses between write pieces, acknowledgement time-outs), so many
// devices at once keep the matrix short.
constexpr int kDevices = 64;
constexpr int kRunTimeoutMs = 120000;

// Part k (1-based) of the run and whether it ends a sector: the range starts with six 4 KiB
// sectors (8 parts each), then four 32 KiB sectors (64 parts each).
uint32_t PartAddress(int k) {
  return kFirstPart + static_cast<uint32_t>(k - 1) * kPartBytes;
}
bool EndsSector(int k) {
  return k <= 48 ? k % 8 == 0 : (k - 48) % 64 == 0;
}

enum class TFault { Disconnect, AckLost, AckShort, AckWrongAddress };

struct TFaultKind {
  TFault Fault;
  const char* Scenario;
};

// Every part; with ZT_INTERRUPTION_SPREAD set, a spread for quick runs: the first part, the
// ends and starts of sectors around the first boundary and the change to 32 KiB sectors, the
// middle, and the last two.
std::vector<int> PartsToCut() {
  const char* spread = std::getenv("ZT_INTERRUPTION_SPREAD");
  if (spread && *spread) return {1, 2, 7, 8, 9, 48, 49, 112, 113, 152, 303, kParts};
  std::vector<int> all(kParts);
  for (int k = 1; k <= kParts; ++k) all[k - 1] = k;
  return all;
}

class InterruptionTest : public ::testing::TestWithParam<TFaultKind> {
 protected:
  void SetUp() override {
    ztemu::Reset();
    // Thousands of runs: the bench keeps no call or request logs; the hooks see every request.
    ztemu::SetLogging(false);
    host.Image = BuiltinImageFile();
    const std::vector<uint8_t> body = ImageBody(host.Image);
    ASSERT_FALSE(body.empty());
    expected.assign(kMapBytes, kFill);
    std::fill(expected.begin() + kFirstPart, expected.begin() + kRangeEnd, 0xFF);
    std::copy(body.begin(), body.end(), expected.begin() + kFirstPart);
  }
  void TearDown() override {
    ztemu::SetLogging(true);
    ztemu::Reset();
  }

  TReliabilityHost host;
  std::vector<uint8_t> expected;  // the whole flash after a good run
};

// The answer to the write of part k, as the fault makes it; nullopt: the device answers.
std::optional<std::vector<uint8_t>> FaultyAnswer(TFault fault, const ztemu::RequestRecord& r) {
  std::vector<uint8_t> ack = BuildPacket(STATUS_OK, r.Sector, r.Address);
  switch (fault) {
    case TFault::AckLost:
      return std::vector<uint8_t>();
    case TFault::AckShort:
      ack.pop_back();
      return ack;
    case TFault::AckWrongAddress:
      return BuildPacket(STATUS_OK, r.Sector, r.Address + kPartBytes);
    case TFault::Disconnect:
      break;
  }
  return std::nullopt;
}

}  // namespace

TEST_P(InterruptionTest, EveryInterruptedRunFailsAndTheNextFlashWritesTheImage) {
  const TFaultKind kind = GetParam();
  const std::vector<int> parts = PartsToCut();
  TTally tally(kind.Scenario);

  // FINISH_OK requests each device took since its case began.
  std::vector<std::unique_ptr<std::atomic<int>>> finishOk;
  std::vector<TBenchDevice> devices;
  const int count = std::min<int>(Parallel(kDevices), static_cast<int>(parts.size()));
  for (int d = 0; d < count; ++d) {
    // Half the devices on each library.
    const ztemu::Driver driver = d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi;
    devices.push_back(PlugBootDevice(host, driver, 1000 + d, kCpu512K,
                                     [](ztemu::DeviceConfig& c) { c.flashFill = kFill; }));
    finishOk.push_back(std::make_unique<std::atomic<int>>(0));
  }
  auto slotOf = [&](const TBenchDevice& device) {
    return static_cast<size_t>(device.Dev->Serial - 1000);
  };

  auto before = [&](int c, TBenchDevice& device, int run) {
    std::atomic<int>& finished = *finishOk[slotOf(device)];
    const int k = parts[c];
    if (run == 0) {
      FreshFlash(device.Id);
      finished = 0;
      const TFault fault = kind.Fault;
      const uint32_t address = PartAddress(k);
      if (fault == TFault::Disconnect) {
        ztemu::Configure(device.Id,
                         [&](ztemu::DeviceConfig& cfg) { cfg.disconnectAfterParts = k; });
      }
      ztemu::SetAnswerHook(
          device.Id,
          [&finished, fault,
           address](const ztemu::RequestRecord& r) -> std::optional<std::vector<uint8_t>> {
            if (!r.IsText && r.Code == FINISH_OK) ++finished;
            if (!r.IsText && r.Code == WRITE_PART_2 && r.Address == address) {
              return FaultyAnswer(fault, r);
            }
            return std::nullopt;
          });
      return true;
    }
    if (run == 1) {
      // The device comes back whole.
      finished = 0;
      ztemu::SetAnswerHook(device.Id, [&finished](const ztemu::RequestRecord& r) {
        if (!r.IsText && r.Code == FINISH_OK) ++finished;
        return std::optional<std::vector<uint8_t>>();
      });
      ztemu::Configure(device.Id,
                       [](ztemu::DeviceConfig& cfg) { cfg.disconnectAfterParts.reset(); });
      ztemu::Unplug(device.Id);
      ztemu::Replug(device.Id);
      return true;
    }
    return false;
  };

  auto after = [&](int c, TBenchDevice& device, int run, TWriteThread& thread) {
    const int k = parts[c];
    SCOPED_TRACE(std::string(kind.Scenario) + ", part " + std::to_string(k) + ", run " +
                 std::to_string(run));
    const std::vector<TLoggedLine> lines = host.TakeLines(device.Dev->Serial);
    if (run == 0) {
      const bool failed = thread.ResultCode != wrOk;
      tally.MustFail(failed && *finishOk[slotOf(device)] == 0);
      // Losing the device after a sector's last part fails the next sector's erase.
      const bool eraseNext = kind.Fault == TFault::Disconnect && EndsSector(k) && k < kParts;
      EXPECT_EQ(thread.ResultCode, eraseNext ? wrEraseFailed : wrWriteFailed);
      EXPECT_EQ(*finishOk[slotOf(device)], 0) << "the device was told the flash was complete";
      EXPECT_EQ(thread.LastResponse, STATUS_OK);
      ASSERT_FALSE(lines.empty());
      if (k < kParts || kind.Fault != TFault::Disconnect) {
        EXPECT_EQ(lines.back().Kind, lkError) << lines.back().Text;
      }
    } else {
      EXPECT_EQ(thread.ResultCode, wrOk);
      EXPECT_EQ(*finishOk[slotOf(device)], 1);
      EXPECT_TRUE(ztemu::ReadFlash(device.Id) == expected) << "the flash differs from the image";
    }
    EXPECT_EQ(ztemu::Breaches(device.Id), 0);
  };

  const int hangs =
      RunCases(host, devices, static_cast<int>(parts.size()), before, after, kRunTimeoutMs);
  for (int h = 0; h < hangs; ++h) tally.Hang();
  EXPECT_EQ(hangs, 0);
  EXPECT_EQ(tally.Cases(), static_cast<int>(parts.size()) + hangs);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InterruptionTest,
    ::testing::Values(TFaultKind{TFault::Disconnect, "worker: cut off after part k"},
                      TFaultKind{TFault::AckLost, "worker: ack of part k lost for good"},
                      TFaultKind{TFault::AckShort, "worker: ack of part k cut to 13 bytes"},
                      TFaultKind{TFault::AckWrongAddress,
                                 "worker: ack of part k echoes another address"}),
    [](const ::testing::TestParamInfo<TFaultKind>& info) {
      switch (info.param.Fault) {
        case TFault::Disconnect:
          return "CutOff";
        case TFault::AckLost:
          return "AckLost";
        case TFault::AckShort:
          return "AckShort";
        case TFault::AckWrongAddress:
          return "AckWrongAddress";
      }
      return "Unknown";
    });
