// What a tracker does after its application accepted the restart, and a flash kept in a file.
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "tests/emulator/EmuTestKit.h"

namespace {

using namespace emutest;
using ztemu::AfterRestart;
using ztemu::Driver;

// Reads the whole file as bytes; a file that does not exist gives an empty result, which the tests
// use as "never written".
Bytes FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

class Restart : public BenchTest {
 protected:
  // Plugs an FTDI tracker "6001" running its application, with the given restart behaviour and
  // restart time, then opens it and stores its id. It asks for the bootloader and expects
  // "STARTED", so each test begins just after the restart was accepted.
  FT_HANDLE PlugApp(AfterRestart after, int reenumerateMs = 1000) {
    auto c = Device(Driver::Ftdi, "6001");
    c.BootMode = false;
    c.AfterRestart = after;
    c.ReenumerateMs = reenumerateMs;
    FT_HANDLE h = PlugOpen(c, &id);
    sentAt = std::chrono::steady_clock::now();  // the restart's time runs from the request
    Send(h, TextOf("START_BOOT_LOADER"));
    EXPECT_EQ(Queued(h), TextOf("STARTED"));
    return h;
  }

  FT_DWORD Listed() {
    // Starts at 99 so that a call which left n untouched cannot pass as 0 or 1.
    FT_DWORD n = 99;
    EXPECT_EQ(L.CreateDeviceInfoList(&n), FT_OK);
    return n;
  }

  int id = -1;
  // Set in PlugApp before the request goes out; the reenumeration test measures elapsed time from
  // it.
  std::chrono::steady_clock::time_point sentAt;
};

// With Stay, the accepted restart changes nothing until the device is replugged, and it comes back
// in the bootloader.
TEST_F(Restart, StayKeepsTheApplicationOnTheBusUntilReplugged) {
  FT_HANDLE h = PlugApp(AfterRestart::Stay);
  // The application ignores packets, so the version query gets no payload.
  EXPECT_TRUE(Exchange(h, Request(4)).Payload.empty()) << "still the application";
  EXPECT_EQ(Listed(), 1u);
  ztemu::Replug(id);
  EXPECT_TRUE(ztemu::Config(id).BootMode);
}

// With Boot, the same handle answers as the bootloader at once. Its erase state starts empty, so a
// write comes back 0x85 until an erase is acknowledged.
TEST_F(Restart, BootAnswersAsTheBootloaderOnTheSameHandle) {
  FT_HANDLE h = PlugApp(AfterRestart::Boot);
  EXPECT_EQ(Exchange(h, Request(4)).Payload, "ZTQM-9.12");
  EXPECT_EQ(Listed(), 1u) << "the USB chip never left the bus";
  EXPECT_TRUE(ztemu::IsPresent(id));
  EXPECT_EQ(Exchange(h, Request(2, 10, 0xA000, Part(1))).Code, 0x85)
      << "the restarted bootloader has erased nothing yet";
  EXPECT_EQ(Exchange(h, Request(1, 10, 0xA000)).Code, 128);
}

TEST_F(Restart, ReenumerateLeavesTheBusAndComesBackInTheBootloader) {
  FT_HANDLE h = PlugApp(AfterRestart::Reenumerate, 300);
  // Already absent, because PlugApp read the "STARTED" answer.
  EXPECT_EQ(Listed(), 0u) << "gone once its answer was read";
  EXPECT_FALSE(ztemu::IsPresent(id));
  FT_DWORD written = 0;
  uint8_t byte = 0;
  // The handle opened before the restart fails, even though the same serial comes back later.
  EXPECT_NE(L.Write(h, &byte, 1, &written), FT_OK) << "the old handle died with the session";

  // Counted from before the request was sent, so a slow test cannot make the time look short.
  while (Listed() == 0 && ElapsedMs(sentAt) < 10'000) {
    // Polls every 20 ms, with a 10 s limit so the test cannot hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The device must not come back before its 300 ms restart time.
  EXPECT_GE(ElapsedMs(sentAt), 300) << "back only after its restart time";
  ASSERT_EQ(Listed(), 1u);
  FT_HANDLE boot = nullptr;
  // A new handle is needed after the reenumeration.
  ASSERT_EQ(L.OpenEx(const_cast<char*>("6001"), FT_OPEN_BY_SERIAL_NUMBER, &boot), FT_OK);
  L.SetTimeouts(boot, 100, 100);
  EXPECT_EQ(Exchange(boot, Request(4)).Payload, "ZTQM-9.12");
}

// The restart time is 0, but the unplug comes first. After 50 ms the device is still absent, and
// only a replug brings it back, in the bootloader.
TEST_F(Restart, AnUnplugDuringTheRestartKeepsItAway) {
  PlugApp(AfterRestart::Reenumerate, 0);
  ztemu::Unplug(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Listed(), 0u);
  ztemu::Replug(id);
  EXPECT_EQ(Listed(), 1u);
  EXPECT_TRUE(ztemu::Config(id).BootMode);
}

class FlashFileTest : public BenchTest {
 protected:
  void SetUp() override {
    BenchTest::SetUp();
    // A name of this run's own: tests of other builds may run beside it.
    path = testing::TempDir() + "ztemu_flash_" + std::to_string(std::random_device{}()) + ".bin";
    // Removes any file left under this name so that "nothing written yet" holds.
    std::remove(path.c_str());
  }
  void TearDown() override {
    std::remove(path.c_str());
    BenchTest::TearDown();
  }
  // Fill byte 0x00 makes untouched flash differ from erased bytes (0xFF).
  ztemu::DeviceConfig WithFile() {
    auto c = Device(Driver::Ftdi, "7001");
    c.FlashFile = path;
    c.FlashFill = 0x00;
    return c;
  }
  std::string path;
};

// The file is created at the first acknowledged erase and rewritten after each acknowledged step.
// The 0x1000-byte sector at 0xA000 takes eight 512-byte parts, numbered by address: 0xA000 >> 9 =
// 0x50. At the end the file holds the whole 0x80000-byte flash.
TEST_F(FlashFileTest, EveryAcknowledgedEraseAndWriteIsInTheFile) {
  int id = -1;
  FT_HANDLE h = PlugOpen(WithFile(), &id);
  EXPECT_TRUE(FileBytes(path).empty()) << "nothing written before the first erase";
  ASSERT_EQ(Exchange(h, Request(1, 10, 0xA000)).Code, 128);
  EXPECT_EQ(FileBytes(path), ztemu::ReadFlash(id));
  for (uint32_t a = 0xA000; a < 0xA000 + 0x1000; a += 512) {
    ASSERT_EQ(Exchange(h, Request(2, 10, a, Part(static_cast<uint8_t>(a >> 9)))).Code, 128);
    ASSERT_EQ(FileBytes(path), ztemu::ReadFlash(id)) << std::hex << a;
  }
  EXPECT_EQ(FileBytes(path).size(), 0x80000u);
}

// Erases sector 10 and writes one part, then clears the bench. A tracker plugged with the same
// file starts with the flash that was saved.
TEST_F(FlashFileTest, APluggedTrackerStartsFromTheFile) {
  int first = -1;
  FT_HANDLE h = PlugOpen(WithFile(), &first);
  Exchange(h, Request(1, 10, 0xA000));
  Exchange(h, Request(2, 10, 0xA200, Part(9)));
  const Bytes saved = ztemu::ReadFlash(first);
  ztemu::Reset();  // as if the process had ended

  const int again = ztemu::Plug(WithFile());
  EXPECT_EQ(ztemu::ReadFlash(again), saved);

  // A shorter file fills the start of the flash; the rest keeps the fill byte.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "abc";
  // Clears the bench again so that the next plug reads the 3-byte file.
  ztemu::Reset();
  const Bytes flash = ztemu::ReadFlash(ztemu::Plug(WithFile()));
  ASSERT_EQ(flash.size(), 0x80000u);
  EXPECT_EQ(std::string(flash.begin(), flash.begin() + 3), "abc");
  // The first byte past the file keeps the 0x00 fill.
  EXPECT_EQ(flash[3], 0x00);
}

// The erase is refused with status 131, so the write after it breaks the rules and gets 0x85.
// Neither step touches the file, which stays absent.
TEST_F(FlashFileTest, RefusedOperationsLeaveTheFileAlone) {
  auto c = WithFile();
  c.EraseStatus.Default = 131;
  int id = -1;
  FT_HANDLE h = PlugOpen(c, &id);
  EXPECT_EQ(Exchange(h, Request(1, 10, 0xA000)).Code, 131);
  EXPECT_EQ(Exchange(h, Request(2, 10, 0xA000, Part(1))).Code, 0x85);
  EXPECT_TRUE(FileBytes(path).empty());
}

}  // namespace
