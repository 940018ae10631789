// Driver libraries that report byte counts far beyond the buffers the program gave them: the
// counts are bounded, so a run either fails or writes the image exactly.
#include <gtest/gtest.h>

#include <climits>

#include "Tally.h"
#include "WorkerKit.h"

namespace {

struct ByteCountCase {
  const char* Function;
  uint32_t Count;
};

}  // namespace

// Flashing runs while a library reports byte counts beyond every buffer (or none at all): the
// program takes no more than it asked for, so each run either fails or leaves the image exactly.
TEST(HostileByteCountSlow, ByteCountsBeyondTheBuffersNeverMakeAFalseSuccess) {
  ztemu::Reset();
  ztemu::SetLogging(false);
  Tally tally("driver libraries: byte counts beyond the buffers (5 calls x 4 counts x 8 runs)");
  RecordingHost host;
  host.Image = SmallImage();
  const std::vector<uint8_t> expected = SmallImageFlash();
  std::vector<ByteCountCase> cases;
  for (const char* function :
       {"FT_Read", "FT_Write", "FT_GetStatus", "QM_ReadNotTimeOut", "QM_Write"})
    for (uint32_t count : {UINT32_MAX, 0x80000000u, 1025u, 0u}) cases.push_back({function, count});
  std::vector<BenchDevice> devices;
  for (int d = 0; d < 8; ++d)
    devices.push_back(PlugBootDevice(host, d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi,
                                     9800 + d, kCpu256x512));

  for (const ByteCountCase& c : cases) {
    SCOPED_TRACE(std::string(c.Function) + " reports " + std::to_string(c.Count));
    ztemu::SetCountOverride(c.Function, c.Count);
    auto before = [&](int, BenchDevice& device, int run) {
      if (run > 0) return false;
      FreshFlash(device.Id);
      ztemu::Unplug(device.Id);
      ztemu::Replug(device.Id);
      return true;
    };
    auto after = [&](int, BenchDevice& device, int, FlashRun& thread) {
      host.TakeLines(device.Dev->SerialText);
      const bool good = ztemu::ReadFlash(device.Id) == expected;
      if (thread.Result().ResultCode == wrOk && !good) {
        tally.MustFail(false);  // a success over a flash that is not the image
        ADD_FAILURE() << "device " << device.Dev->SerialNumber() << " reported success";
      } else {
        tally.Survived();
      }
    };
    const int hangs =
        RunCases(host, devices, static_cast<int>(devices.size()), before, after, 60000);
    for (int h = 0; h < hangs; ++h) tally.Hang();
    EXPECT_EQ(hangs, 0);
    ztemu::SetCountOverride(c.Function, std::nullopt);
  }
  ztemu::SetLogging(true);
  ztemu::Reset();
}
