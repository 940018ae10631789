// A flash of the built-in image interrupted at every part, at the level of the flashing thread.
// Every interrupted run must end as a failure and never tell the device that the flash is
// complete; after the device comes back, the next flash succeeds and the flash holds the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Interruption.h"
#include "Tally.h"
#include "WorkerKit.h"
#include "protocol/Packet.h"

namespace {

constexpr uint8_t kFill = 0x00;  // a fresh flash: any sector left unerased shows
// Runs mostly wait (1 ms pauses between write pieces, acknowledgement time-outs), so many
// devices at once keep the matrix short.
constexpr int kDevicesAtOnce = 64;
constexpr int kRunTimeoutMs = 120000;
constexpr int32_t kFirstSerial = 1000;

struct FaultKind {
  FaultType Fault;
  const char* Scenario;
  const char* Name;
};

void PrintTo(const FaultKind& kind, std::ostream* os) {
  *os << kind.Name;
}

// Every part; under a sanitizer a spread: the first
// part, the ends and starts of sectors around the first boundary and the change to 32 KiB
// sectors, the middle, and the last two. (ThreadSanitizer makes each run several times slower;
// 64 of them at once on two cores then starve one another for longer than the bench waits for
// the rest of a request, which a real device would not wait either. Under AddressSanitizer the
// whole matrix would take minutes to find what the spread finds: every part is written by the
// same code, and the normal build runs all of them.) ZT_INTERRUPTION_PARTS=all or =spread
// chooses either in any build.
std::vector<int> PartsToCut() {
  const char* choice = std::getenv("ZT_INTERRUPTION_PARTS");
  const std::string parts = choice ? choice : "";
  const bool spread =
      parts == "spread" || (parts != "all" && (kUnderThreadSanitizer || kUnderAddressSanitizer));
  if (spread) return {1, 2, 7, 8, 9, 48, 49, 112, 113, 152, 303, kBuiltinParts};
  std::vector<int> all(kBuiltinParts);
  for (int k = 1; k <= kBuiltinParts; ++k) all[k - 1] = k;
  return all;
}

}  // namespace

class InterruptionSlow : public ::testing::TestWithParam<FaultKind> {
 protected:
  void SetUp() override {
    ztemu::Reset();
    // Thousands of runs: the bench keeps no call or request logs; the hooks see every request.
    ztemu::SetLogging(false);
    host.Image = BuiltinImage();
    expected = FlashAfterGoodRun(*host.Image, kFill);
  }
  void TearDown() override {
    ztemu::SetLogging(true);
    ztemu::Reset();
  }

  RecordingHost host;
  std::vector<uint8_t> expected;  // the whole flash after a good run
};

TEST_P(InterruptionSlow, EveryInterruptedRunFailsAndTheNextFlashWritesTheImage) {
  const FaultKind kind = GetParam();
  const std::vector<int> parts = PartsToCut();
  Tally tally(kind.Scenario);

  std::vector<BenchDevice> devices;
  std::vector<std::unique_ptr<std::atomic<int>>> finishOk;  // per device, since its case began
  const int count = std::min<int>(Parallel(kDevicesAtOnce), static_cast<int>(parts.size()));
  for (int d = 0; d < count; ++d) {
    // Half the devices on each library.
    const ztemu::Driver driver = d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi;
    devices.push_back(PlugBootDevice(host, driver, kFirstSerial + d, kCpu512K,
                                     [](ztemu::DeviceConfig& c) { c.FlashFill = kFill; }));
    finishOk.push_back(std::make_unique<std::atomic<int>>(0));
  }
  auto finished = [&](const BenchDevice& device) -> std::atomic<int>& {
    return *finishOk[static_cast<size_t>(device.Dev->SerialNumber() - kFirstSerial)];
  };

  auto before = [&](int c, BenchDevice& device, int run) {
    if (run == 0) {
      FreshFlash(device.Id);
      InjectFault(device.Id, kind.Fault, parts[c], finished(device));
    } else if (run == 1) {
      RestoreDevice(device.Id, finished(device));
    }
    return run < 2;
  };

  auto after = [&](int c, BenchDevice& device, int run, FlashRun& thread) {
    const int k = parts[c];
    SCOPED_TRACE(std::string(kind.Name) + " at part " + std::to_string(k) + ", run " +
                 std::to_string(run));
    const std::vector<LoggedLine> lines = host.TakeLines(device.Dev->SerialText);
    if (run == 0) {
      tally.MustFail(thread.Result().ResultCode != wrOk && finished(device) == 0);
      EXPECT_EQ(thread.Result().ResultCode, ExpectedResult(kind.Fault, k));
      EXPECT_EQ(thread.Result().LastResponse, STATUS_OK);
      EXPECT_EQ(finished(device), 0) << "the device was told that the flash is complete";
      // The failed step is logged as an error; a device lost after its last part has nothing
      // left to fail but FINISH_OK, which only the result code reports.
      ASSERT_FALSE(lines.empty());
      if (k < kBuiltinParts || kind.Fault != FaultType::CutOff) {
        EXPECT_EQ(lines.back().Kind, lkError) << lines.back().Text;
      }
    } else {
      EXPECT_EQ(thread.Result().ResultCode, wrOk)
          << "partial requests the device dropped: " << ztemu::Discards(device.Id)
          << "; last line: " << (lines.empty() ? std::string() : lines.back().Text);
      EXPECT_EQ(finished(device), 1);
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
    Faults, InterruptionSlow,
    ::testing::Values(
        FaultKind{FaultType::CutOff, "flashing thread: cut off after part k", "CutOff"},
        FaultKind{FaultType::AckLost, "flashing thread: ack of part k lost for good", "AckLost"},
        FaultKind{FaultType::AckShort, "flashing thread: ack of part k cut to 13 bytes",
                  "AckShort"},
        FaultKind{FaultType::AckWrongAddress,
                  "flashing thread: ack of part k echoes another address", "AckWrongAddress"}),
    [](const ::testing::TestParamInfo<FaultKind>& info) { return info.param.Name; });
