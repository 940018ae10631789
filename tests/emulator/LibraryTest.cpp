// The two emulated libraries as a program calls them: lists bounded by the caller's buffers,
// opens, reads that honour their time-outs in real time, and the call log.
#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/emulator/EmuTestKit.h"

namespace {

using namespace emutest;
using ztemu::Driver;

// Adds nothing to BenchTest, whose L and helpers every test here uses.
class Library : public BenchTest {};

TEST_F(Library, FtdiListNeverWritesPastTheCallersNodes) {
  ztemu::Plug(Device(Driver::Ftdi, "101"));
  auto busy = Device(Driver::Ftdi, "102");
  busy.Description = "";
  ztemu::Plug(busy);
  ztemu::Plug(Device(Driver::Qm, "201"));
  auto enumerating = Device(Driver::Ftdi, "103");
  enumerating.EnumeratingMs = 600'000;
  ztemu::Plug(enumerating);

  FT_DWORD n = 0;
  // The Qm device is not counted, so three FTDI devices give n = 3.
  ASSERT_EQ(L.CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(n, 3u);
  FT_DEVICE_LIST_INFO_NODE nodes[3];
  // 0xEE marks bytes the library has not touched. Any node it writes loses this pattern, so
  // nodes[1].Flags still reading 0xEEEEEEEE proves a count of 1 was honoured.
  std::memset(nodes, 0xEE, sizeof nodes);
  FT_DWORD count = 1;
  // count goes in as the caller's capacity, here 1, and comes back as the number of devices, here
  // 3.
  ASSERT_EQ(L.GetDeviceInfoList(nodes, &count), FT_OK);
  EXPECT_EQ(count, 3u) << "the library reports every device";
  EXPECT_STREQ(nodes[0].SerialNumber, "101");
  EXPECT_STREQ(nodes[0].Description, "Zemtrak");
  EXPECT_EQ(nodes[1].Flags, 0xEEEEEEEEu) << "a node past the caller's count was written";

  count = 3;
  ASSERT_EQ(L.GetDeviceInfoList(nodes, &count), FT_OK);
  EXPECT_EQ(nodes[1].Description[0], '\0') << "a busy device shows no description";
  EXPECT_EQ(nodes[1].SerialNumber[0], '\0');
  EXPECT_EQ(nodes[1].Flags & 1u, 1u) << "held by another program: flagged open";
  EXPECT_EQ(nodes[2].Description[0], '\0') << "one still enumerated shows no description";
  EXPECT_EQ(nodes[2].SerialNumber[0], '\0');
  EXPECT_EQ(nodes[2].Flags & 1u, 0u) << "still enumerated: not flagged open";

  // The override makes both calls report 1000 devices while only three exist. With a capacity of
  // 2, nodes[2] must still be untouched.
  ztemu::SetFtdiListCountOverride(1000);
  ASSERT_EQ(L.CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(n, 1000u);
  std::memset(nodes, 0xEE, sizeof nodes);
  count = 2;
  ASSERT_EQ(L.GetDeviceInfoList(nodes, &count), FT_OK);
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(nodes[2].Flags, 0xEEEEEEEEu);
}

TEST_F(Library, QmListFillsEntriesOfTwentyFiveBytesWithinTheBuffer) {
  auto first = Device(Driver::Qm, "00123");
  first.DevType = 0x0203;
  ztemu::Plug(first);
  ztemu::Plug(Device(Driver::Qm, "12345678901234567890"));
  ztemu::Plug(Device(Driver::Ftdi, "9"));

  int32_t count = 5;
  // A null buffer only asks for the count. The two Qm devices are counted and the FTDI one is not,
  // whatever count held before.
  ASSERT_EQ(L.QmList(QM_ALL_DEVICES, nullptr, &count), QM_OK);
  ASSERT_EQ(count, 2);
  uint8_t buffer[3 * QM_LIST_ENTRY_BYTES];
  std::memset(buffer, 0xEE, sizeof buffer);
  count = 1;
  ASSERT_EQ(L.QmList(QM_ALL_DEVICES, buffer, &count), QM_OK);
  EXPECT_EQ(count, 1);
  // Each entry, as this test reads it: DevType in bytes 2 and 3, low byte first, then the serial
  // as zero-terminated text from byte 4.
  EXPECT_EQ(buffer[2] | buffer[3] << 8, 0x0203);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer + 4), "00123");
  // This is the first byte of the second entry, left unwritten when the capacity is 1.
  EXPECT_EQ(buffer[QM_LIST_ENTRY_BYTES], 0xEE) << "an entry past the caller's count was written";

  count = 2;
  ASSERT_EQ(L.QmList(QM_ALL_DEVICES, buffer, &count), QM_OK);
  const uint8_t* second = buffer + QM_LIST_ENTRY_BYTES;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 4)), "12345678901234567890");
  // The 20-character serial fills bytes 4 to 23, so its terminating zero lands on byte 24, the
  // last byte of the entry.
  EXPECT_EQ(second[QM_LIST_ENTRY_BYTES - 1], 0) << "the serial ends in a zero inside its field";

  // A negative override is handed back to the caller unchanged.
  ztemu::SetQmListCountOverride(-1);
  ASSERT_EQ(L.QmList(QM_ALL_DEVICES, nullptr, &count), QM_OK);
  EXPECT_EQ(count, -1);
}

TEST_F(Library, OpensFindOnlyPresentFreeDevicesByTheirExactSerial) {
  auto fails = Device(Driver::Ftdi, "3");
  fails.OpenFails = true;
  auto busy = Device(Driver::Ftdi, "4");
  busy.Description = "";
  ztemu::Plug(Device(Driver::Ftdi, "1"));
  ztemu::Plug(Device(Driver::Ftdi, "-1"));
  ztemu::Plug(fails);
  ztemu::Plug(busy);
  // This device is plugged and then unplugged at once, so serial "5" is no longer present.
  ztemu::Unplug(ztemu::Plug(Device(Driver::Ftdi, "5")));
  ztemu::Plug(Device(Driver::Qm, "6"));

  struct Case {
    const char* serial;
    FT_STATUS status;
  };
  // Serials must match exactly, so "01" does not find "1". The second "1" fails because the first
  // case left that device open.
  const Case cases[] = {{"1", FT_OK},
                        {"-1", FT_OK},
                        {"01", FT_DEVICE_NOT_FOUND},
                        {"3", FT_DEVICE_NOT_OPENED},
                        {"4", FT_DEVICE_NOT_OPENED},
                        {"5", FT_DEVICE_NOT_FOUND},
                        {"6", FT_DEVICE_NOT_FOUND},
                        {"1", FT_DEVICE_NOT_OPENED}};
  for (const Case& c : cases) {
    FT_HANDLE h = nullptr;
    EXPECT_EQ(L.OpenEx(const_cast<char*>(c.serial), FT_OPEN_BY_SERIAL_NUMBER, &h), c.status)
        << c.serial;
    EXPECT_EQ(h != nullptr, c.status == FT_OK) << c.serial;
  }

  QM_HANDLE q = nullptr;
  // The first argument is the device type, and type 2 does not match this device.
  EXPECT_EQ(L.QmOpen(2, "6", &q), QM_NOT_FOUND) << "the device type must match";
  ASSERT_EQ(L.QmOpen(1, "6", &q), QM_OK);
  EXPECT_NE(q, nullptr);
  const int id = ztemu::FindDevice(Driver::Qm, "6");
  EXPECT_TRUE(ztemu::IsOpen(id));
  EXPECT_EQ(L.QmClose(&q), QM_OK);
  EXPECT_EQ(q, nullptr);
  EXPECT_FALSE(ztemu::IsOpen(id));
  // QmClose sets the handle to null, and closing the null handle again returns QM_INVALID_HANDLE.
  EXPECT_EQ(L.QmClose(&q), QM_INVALID_HANDLE);
}

TEST_F(Library, CallLogRecordsArgumentsAndResults) {
  int id = -1;
  FT_HANDLE h = PlugOpen(Device(Driver::Ftdi, "42"), &id);
  Send(h, Request(4), 10);
  Queued(h);
  L.ResetDevice(h);
  L.Close(h);
  L.Close(h);

  std::vector<std::string> functions;
  for (const auto& c : ztemu::CallLog(id)) functions.push_back(c.Function);
  // PlugOpen accounts for OpenEx and SetTimeouts. Send with 10 splits the 14-byte request into
  // writes of 10 and 4. Queued accounts for GetStatus and Read.
  EXPECT_EQ(functions, (std::vector<std::string>{"FT_OpenEx", "FT_SetTimeouts", "FT_Write",
                                                 "FT_Write", "FT_GetStatus", "FT_Read",
                                                 "FT_ResetDevice", "FT_Close", "FT_Close"}));
  const auto log = ztemu::CallLog(id);
  EXPECT_EQ(log[0].Text, "42");
  EXPECT_EQ(log[0].Args, (std::vector<int64_t>{1}));
  EXPECT_EQ(log[1].Args, (std::vector<int64_t>{100, 100}));
  EXPECT_EQ(log[2].Args, (std::vector<int64_t>{10}));
  EXPECT_EQ(log[3].Args, (std::vector<int64_t>{4}));
  // The GetStatus entry records the 23 bytes of the version answer waiting in the queue.
  EXPECT_EQ(log[4].Bytes, 23);
  // Timestamps follow call order.
  EXPECT_LE(log[2].TimeUs, log[3].TimeUs);
  EXPECT_EQ(log[7].Result, FT_OK);
  // Closing the same handle a second time is logged with FT_INVALID_HANDLE.
  EXPECT_EQ(log[8].Result, FT_INVALID_HANDLE) << "a closed handle is dead";
}

// Waits are told apart by lower bounds only: a read that must return at once is given a time-out
// (kLongTimeoutMs) that no loaded machine stretches a prompt return to half of, and one that
// must wait its time-out is checked for having waited it.
constexpr int kReadTimeoutMs = 300;
constexpr int kLongTimeoutMs = 30000;

TEST_F(Library, FtdiReadReturnsWhatIsQueuedOrWaitsForTheRest) {
  int id = -1;
  FT_HANDLE h = PlugOpen(Device(Driver::Ftdi, "7"), &id);
  // A 30000 ms timeout means that a read returning well under 15000 ms did not wait for it.
  L.SetTimeouts(h, kLongTimeoutMs, 100);
  Bytes queued(300);
  // Values run 0 to 255 and then wrap around. That is why buffer[0] is 100 after the first read
  // has taken bytes 0 to 99.
  for (size_t i = 0; i < queued.size(); ++i) queued[i] = static_cast<uint8_t>(i);
  ztemu::QueueAnswer(id, queued);

  FT_DWORD rx = 0, tx = 0, ev = 0, got = 0;
  ASSERT_EQ(L.GetStatus(h, &rx, &tx, &ev), FT_OK);
  EXPECT_EQ(rx, 300u);
  Bytes buffer(400);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(L.Read(h, buffer.data(), 100, &got), FT_OK);
  EXPECT_EQ(got, 100u);
  EXPECT_LT(ElapsedMs(start), kLongTimeoutMs / 2);
  EXPECT_EQ(ztemu::QueuedBytes(id), 200u);

  // Fewer bytes than asked for: the read waits its time-out, then returns them.
  L.SetTimeouts(h, kReadTimeoutMs, 100);
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(L.Read(h, buffer.data(), 400, &got), FT_OK);
  EXPECT_EQ(got, 200u);
  // Asking for 400 bytes with 200 queued waits the whole 300 ms before returning the 200. The 5 ms
  // margin absorbs clock granularity.
  EXPECT_GE(ElapsedMs(start), kReadTimeoutMs - 5);
  EXPECT_EQ(buffer[0], 100);

  // Bytes that come during the wait end it as soon as the request is whole.
  L.SetTimeouts(h, kLongTimeoutMs, 100);
  std::thread device([&] {
    while (ztemu::WaitingReads(id) == 0) std::this_thread::yield();  // the read waits
    ztemu::QueueAnswer(id, Bytes(10, 1));
  });
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(L.Read(h, buffer.data(), 10, &got), FT_OK);
  device.join();
  EXPECT_EQ(got, 10u);
  EXPECT_LT(ElapsedMs(start), kLongTimeoutMs / 2);
}

TEST_F(Library, QmReadWaitsItsTimeOutForTheFirstByte) {
  const int id = ztemu::Plug(Device(Driver::Qm, "8"));
  QM_HANDLE q = nullptr;
  ASSERT_EQ(L.QmOpen(1, "8", &q), QM_OK);
  uint8_t buffer[16];
  uint32_t got = 99;

  // Never set: the library's own 500 ms.
  auto start = std::chrono::steady_clock::now();
  // Nothing is queued, so the read returns 0 bytes after the default 500 ms. The check of 495 ms
  // leaves 5 ms of slack.
  L.QmRead(q, buffer, sizeof buffer, &got);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(ElapsedMs(start), 495);
  EXPECT_LT(ElapsedMs(start), kLongTimeoutMs / 2);

  // A time-out that is set replaces the 500 ms: longer than it, so that the lower bound shows it.
  constexpr int kSetTimeoutMs = 800;
  // 800 ms is longer than the 500 ms default, so a wait of at least 795 ms proves that the set
  // time-out was used.
  L.QmSetTimeouts(q, kSetTimeoutMs, 200);
  start = std::chrono::steady_clock::now();
  L.QmRead(q, buffer, sizeof buffer, &got);
  EXPECT_GE(ElapsedMs(start), kSetTimeoutMs - 5);
  EXPECT_LT(ElapsedMs(start), kLongTimeoutMs / 2);

  // Once anything is queued the read returns at once, at most the capacity.
  L.QmSetTimeouts(q, kLongTimeoutMs, 200);
  // 20 bytes are queued and the buffer holds 16, so 16 come back at once and 4 stay queued.
  ztemu::QueueAnswer(id, Bytes(20, 3));
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(L.QmRead(q, buffer, sizeof buffer, &got), QM_OK);
  EXPECT_EQ(got, 16u);
  EXPECT_LT(ElapsedMs(start), kLongTimeoutMs / 2);
  EXPECT_EQ(ztemu::QueuedBytes(id), 4u);

  // A query through the maker's library is answered like one through FTDI.
  const Bytes query = Request(10);
  uint32_t written = 0;
  // Request(10) is 14 bytes long.
  ASSERT_EQ(L.QmWrite(q, query.data(), 14, &written), QM_OK);
  Bytes answer(64);
  ASSERT_EQ(L.QmRead(q, answer.data(), 64, &got), QM_OK);
  answer.resize(got);
  // The 4 bytes left over, each of value 3, come ahead of the 18-byte answer.
  ASSERT_EQ(answer.size(), 4u + 18u) << "the bytes left from before come first";
  EXPECT_EQ(answer[0], 3);
  // The expected payload is built with an explicit length of 4, so the comparison covers every one
  // of its bytes.
  EXPECT_EQ(Parse(Bytes(answer.begin() + 4, answer.end())).Payload,
            std::string("\x37\x3F\x01\x26", 4));
}

TEST_F(Library, InjectedFaultsAndShortWrites) {
  int id = -1;
  FT_HANDLE h = PlugOpen(Device(Driver::Ftdi, "11"), &id);
  // The named call returns the given status until the failure is set back to 0.
  ztemu::SetCallFailure("FT_CreateDeviceInfoList", FT_IO_ERROR);
  FT_DWORD n = 0;
  EXPECT_EQ(L.CreateDeviceInfoList(&n), FT_IO_ERROR);
  ztemu::SetCallFailure("FT_CreateDeviceInfoList", 0);
  EXPECT_EQ(L.CreateDeviceInfoList(&n), FT_OK);

  // With a cap of 63, a 64-byte write still returns FT_OK but reports 63 bytes written, and the
  // log records 63.
  ztemu::SetWriteCap(id, 63);
  Bytes piece(64, 0);
  FT_DWORD written = 0;
  EXPECT_EQ(L.Write(h, piece.data(), 64, &written), FT_OK);
  EXPECT_EQ(written, 63u);
  EXPECT_EQ(ztemu::CallLog(id).back().Bytes, 63);
}

TEST_F(Library, UnplugEndsAWaitingReadAndKillsTheHandle) {
  int id = -1;
  FT_HANDLE h = PlugOpen(Device(Driver::Ftdi, "12"), &id);
  L.SetTimeouts(h, kLongTimeoutMs, 100);
  // The unplug happens only after the read is waiting, so the unplug is what ends the 30000 ms
  // wait.
  std::thread unplug([&] {
    while (ztemu::WaitingReads(id) == 0) std::this_thread::yield();  // the read waits
    ztemu::Unplug(id);
  });
  uint8_t buffer[4];
  FT_DWORD got = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(L.Read(h, buffer, 4, &got), FT_OK);
  unplug.join();
  EXPECT_LT(ElapsedMs(start), kLongTimeoutMs / 2);
  ztemu::Replug(id);
  FT_DWORD rx = 0, tx = 0, ev = 0;
  // Replug does not revive handles opened before the unplug.
  EXPECT_NE(L.GetStatus(h, &rx, &tx, &ev), FT_OK) << "a handle from before the replug is dead";
}

TEST_F(Library, DevicesDoNotWaitForEachOther) {
  // One device's long read must not hold up exchanges with the others.
  int slowId = -1;
  FT_HANDLE slow = PlugOpen(Device(Driver::Ftdi, "20"), &slowId);
  // A 60000 ms read keeps this device busy for longer than the bound checked below.
  L.SetTimeouts(slow, 2 * kLongTimeoutMs, 100);
  std::thread waiting([&] {
    uint8_t b[1];
    FT_DWORD got = 0;
    L.Read(slow, b, 1, &got);
  });
  while (ztemu::WaitingReads(slowId) == 0) std::this_thread::yield();  // the long read waits

  constexpr int kDevices = 6;
  constexpr int kRoundTrips = 30;
  std::vector<FT_HANDLE> handles;
  for (int i = 0; i < kDevices; ++i)
    handles.push_back(PlugOpen(Device(Driver::Ftdi, std::to_string(30 + i))));
  std::atomic<int> answered{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (FT_HANDLE h : handles) {
    // h is captured by value because the loop variable changes before the threads run.
    threads.emplace_back([&, h] {
      for (int r = 0; r < kRoundTrips; ++r) {
        if (Exchange(h, Request(4)).Payload == "ZTQM-9.12") ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Exchanges held up by the long read would end only with it, after twice this bound.
  EXPECT_LT(ElapsedMs(start), kLongTimeoutMs);
  ztemu::Unplug(slowId);  // ends the long read
  waiting.join();
  // Every one of the 6 times 30 = 180 exchanges must get the version answer.
  EXPECT_EQ(answered, kDevices * kRoundTrips);
}

// hold_part: the write of the Nth part is taken but its call returns, and its acknowledgement
// comes, only when the bench is told (Release), when the release file appears, or when the
// tracker leaves; earlier parts go as ever, and the hold fires once.
TEST_F(Library, AHeldPartWaitsForItsRelease) {
  // In the working directory, the build's own: builds whose tests run at once never share it.
  const std::string go = "hold-part-release";
  // A release file left over from an earlier run would free the hold the moment the File ending
  // watches for it.
  std::remove(go.c_str());
  enum class Ending { Release, File, Unplug };
  for (const Ending ending : {Ending::Release, Ending::File, Ending::Unplug}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // Each ending starts from a freshly reset bench.
    ztemu::Reset();
    auto config = Device(Driver::Ftdi, "14");
    // The second data part is the one held.
    config.HoldPart = 2;
    if (ending == Ending::File) config.ReleaseFile = go;
    int id = -1;
    FT_HANDLE h = PlugOpen(config, &id);
    ASSERT_EQ(Exchange(h, Request(1, 10, 0xA000)).Code, 128);
    ASSERT_EQ(Exchange(h, Request(2, 10, 0xA000, Part(1))).Code, 128) << "the first part goes";
    EXPECT_FALSE(ztemu::Holding(id));
    std::atomic<bool> returned{false};
    FT_STATUS written = FT_OK;
    // The held Write blocks, so it runs on its own thread while this thread checks the hold and
    // then ends it.
    std::thread host([&] {
      Bytes part = Request(2, 10, 0xA200, Part(2));
      FT_DWORD count = 0;
      written = L.Write(h, part.data(), static_cast<FT_DWORD>(part.size()), &count);
      returned = true;
    });
    while (!ztemu::Holding(id)) std::this_thread::yield();
    EXPECT_FALSE(returned) << "the held write's call returned";
    // No acknowledgement is queued while the part is held.
    EXPECT_EQ(ztemu::QueuedBytes(id), 0u) << "the held part was acknowledged";
    switch (ending) {
      case Ending::Release:
        EXPECT_TRUE(ztemu::Release(id));
        break;
      case Ending::File:
        // Opening the file for writing and closing it again creates it empty, and its presence is
        // what releases the hold.
        std::fclose(std::fopen(go.c_str(), "w"));
        break;
      case Ending::Unplug:
        ztemu::Unplug(id);
        break;
    }
    host.join();
    EXPECT_EQ(written == FT_OK, ending != Ending::Unplug) << "a tracker that left fails the call";
    EXPECT_FALSE(ztemu::Holding(id));
    EXPECT_FALSE(ztemu::Release(id)) << "nothing is held any more";
    // The file is removed again so that it cannot release the next hold early.
    std::remove(go.c_str());
    if (ending == Ending::Unplug) continue;
    EXPECT_EQ(Parse(Queued(h)).Code, 128) << "the part is acknowledged once let go";
    // Part 3 passes straight through, which shows that the hold did not fire again.
    EXPECT_EQ(Exchange(h, Request(2, 10, 0xA400, Part(3))).Code, 128) << "the hold fired once";
    const std::vector<uint8_t> flash = ztemu::ReadFlash(id);
    // The held part was stored at its request's address, 0xA200, and fills the 0x200 bytes up to
    // 0xA400.
    EXPECT_TRUE(std::equal(flash.begin() + 0xA200, flash.begin() + 0xA400, Part(2).begin()));
  }
}

TEST_F(Library, LogsCanBeBoundedOrSwitchedOff) {
  int id = -1;
  FT_HANDLE h = PlugOpen(Device(Driver::Ftdi, "13"), &id);
  // With a limit of 10, the log keeps the newest 10 entries of the 50 exchanges, so the last entry
  // is the final exchange's FT_Read.
  ztemu::SetLogLimit(10);
  for (int i = 0; i < 50; ++i) Exchange(h, Request(5));
  EXPECT_EQ(ztemu::CallLog(id).size(), 10u);
  EXPECT_EQ(ztemu::Requests(id).size(), 10u);
  EXPECT_EQ(ztemu::CallLog(id).back().Function, "FT_Read");
  ztemu::ClearLogs();
  ztemu::SetLogging(false);
  Exchange(h, Request(5));
  EXPECT_TRUE(ztemu::CallLog(id).empty());
  // Logging is switched back on with a high limit before the test ends.
  ztemu::SetLogging(true);
  ztemu::SetLogLimit(100000);
}

}  // namespace
