// The virtual tracker as a loader meets it through the FTDI library: answers, strictness,
// flash contents, reassembly of pieces, faults and the application's text commands.
#include <fstream>
#include <iterator>
#include <thread>

#include "emulator/Tracker.h"
#include "tests/emulator/EmuTestKit.h"

namespace {

using namespace emutest;
using ztemu::Driver;

// The status of a refused request that breaks the rules; Breaches counts these.
constexpr uint16_t kBreach = 0x85;

class Tracker : public BenchTest {
 protected:
  // Each test starts with FTDI tracker "5001" plugged in and opened, in its bootloader by default.
  void SetUp() override {
    BenchTest::SetUp();
    h = PlugOpen(Device(Driver::Ftdi, "5001"), &id);
  }
  FT_HANDLE h = nullptr;
  int id = -1;
};

// Queries 4, 5 and 10 return the firmware, the bootloader and the processor id (0x26013F37 as
// little-endian bytes). Each answer is a 14-byte header plus the payload, with status 128 and a
// valid checksum.
TEST_F(Tracker, AnswersQueriesWithValidPackets) {
  struct Case {
    uint16_t code;
    std::string payload;
  };
  const Case cases[] = {
      {4, "ZTQM-9.12"}, {5, "ZTQM-1.05"}, {10, std::string("\x37\x3F\x01\x26", 4)}};
  for (const Case& c : cases) {
    const Answer a = Exchange(h, Request(c.code));
    EXPECT_EQ(a.Length, 14 + c.payload.size()) << c.code;
    EXPECT_EQ(a.HeaderLength, 14);
    EXPECT_EQ(a.Code, 128);
    EXPECT_TRUE(a.ChecksumOk);
    EXPECT_EQ(a.Payload, c.payload);
  }
  // The bytes of a request exactly as a loader sends them.
  Send(h, {0x0E, 0x00, 0x0E, 0x00, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00});
  EXPECT_EQ(Parse(Queued(h)).Payload, "ZTQM-9.12");
  EXPECT_EQ(ztemu::Breaches(id), 0);
}

// With the fields cleared, the queries get no answer. They are still recorded, as unanswered with
// status -1.
TEST_F(Tracker, NullFieldsLeaveQueriesUnanswered) {
  ztemu::Configure(id, [](ztemu::DeviceConfig& c) {
    c.Firmware.reset();
    c.Bootloader.reset();
    c.CpuId.reset();
  });
  for (uint16_t code : {4, 5, 10}) {
    Send(h, Request(code));
    EXPECT_TRUE(Queued(h).empty()) << code;
  }
  const auto requests = ztemu::Requests(id);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].Answered);
  EXPECT_EQ(requests[0].AnswerStatus, -1);
}

// Each case runs its requests on a fresh tracker; the last answer's status and the breach count
// are checked.
struct StrictCase {
  const char* name;
  std::vector<Bytes> requests;
  // Status expected in the answer to the last request; earlier answers are not checked.
  uint16_t lastStatus;
  int breaches;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const StrictCase& c, std::ostream* os) {
  *os << c.name;
}

class Strictness : public BenchTest, public testing::WithParamInterface<StrictCase> {};

// Flips one bit at byte 20, after the 14-byte header, so the packet's checksum no longer matches.
Bytes Corrupt(Bytes b) {
  b[20] ^= 1;
  return b;
}

// Resizes the packet, writes the new length at offset 0, then zeroes the checksum at offset 12 and
// recomputes it over the whole packet. Only the length is then wrong: at 270 bytes the payload is
// 256 bytes, half a 512-byte part.
Bytes WithLength(Bytes b, uint16_t length) {
  b.resize(length);
  Put16(b, 0, length);
  Put16(b, 12, 0);
  Put16(b, 12, Sum(b.data(), b.size()));
  return b;
}

// 512 KiB map: sector 10 is 4 KiB at 0xA000, sector 16 is 32 KiB at 0x10000.
const StrictCase kStrictCases[] = {
    {"WriteToUnerasedSector", {Request(2, 10, 0xA000, Part(1))}, kBreach, 1},
    {"EraseAtWrongAddress", {Request(1, 10, 0xA200)}, kBreach, 1},
    {"EraseOfSectorBeyondMap", {Request(6, 30, 0x80000)}, kBreach, 1},
    {"WriteNotOnPartBoundary",
     {Request(1, 10, 0xA000), Request(2, 10, 0xA100, Part(1))},
     kBreach,
     1},
    {"WriteOutsideNamedSector",
     {Request(1, 10, 0xA000), Request(2, 10, 0xB000, Part(1))},
     kBreach,
     1},
    {"WriteOfShortPart",
     {Request(1, 10, 0xA000), WithLength(Request(2, 10, 0xA000, Part(1)), 270)},
     kBreach,
     1},
    {"BadChecksum", {Corrupt(Request(7, 10, 0xA000, Part(1)))}, kBreach, 1},
    {"UnknownCommand", {Request(3)}, kBreach, 1},
    {"QueryWithPayload", {Request(4, 10, 0, {1, 2})}, kBreach, 1},
    {"EraseThenWriteBothSets", {Request(6, 16, 0x10000), Request(2, 16, 0x17E00, Part(1))}, 128, 0},
    {"RewriteWithOtherBytes",
     {Request(1, 10, 0xA000), Request(2, 10, 0xA200, Part(1)), Request(2, 10, 0xA200, Part(2))},
     kBreach,
     1},
    {"RewriteWithSameBytes",
     {Request(1, 10, 0xA000), Request(2, 10, 0xA200, Part(1)), Request(2, 10, 0xA200, Part(1))},
     128,
     0},
    {"WriteAfterEraseOfAnotherSector",
     {Request(1, 11, 0xB000), Request(2, 10, 0xA000, Part(1))},
     kBreach,
     1},
};

// Every case runs on a new tracker "77". Refusals must be well-formed 14-byte answers that echo
// the sector of the request. In EraseThenWriteBothSets, 0x17E00 is the last 512-byte part of the
// 32 KiB sector at 0x10000.
TEST_P(Strictness, RefusesBreachesWithTheirOwnStatus) {
  const StrictCase& c = GetParam();
  int id = -1;
  FT_HANDLE h = PlugOpen(Device(Driver::Ftdi, "77"), &id);
  Answer last;
  for (const Bytes& r : c.requests) last = Exchange(h, r);
  EXPECT_EQ(last.Code, c.lastStatus);
  EXPECT_EQ(last.Length, 14);
  EXPECT_TRUE(last.ChecksumOk);
  EXPECT_EQ(last.Sector, ztemu::Requests(id).back().Sector) << "answers echo the sector";
  EXPECT_EQ(ztemu::Breaches(id), c.breaches);
}

INSTANTIATE_TEST_SUITE_P(Tracker, Strictness, testing::ValuesIn(kStrictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second write to 0xA200 uses other bytes, and sector 11 was never erased. Both are refused
// and leave the flash unchanged.
TEST_F(Tracker, RefusedWritesLeaveTheFlashAlone) {
  Exchange(h, Request(1, 10, 0xA000));
  Exchange(h, Request(2, 10, 0xA200, Part(1)));
  EXPECT_EQ(Exchange(h, Request(2, 10, 0xA200, Part(2))).Code, kBreach);
  EXPECT_EQ(Exchange(h, Request(2, 11, 0xB000, Part(3))).Code, kBreach);
  const auto flash = ztemu::ReadFlash(id);
  EXPECT_TRUE(std::equal(flash.begin() + 0xA200, flash.begin() + 0xA400, Part(1).begin()));
  EXPECT_EQ(flash[0xB000], 0xFF);
}

// Whole sectors of each size, erased and written part by part, read back byte for byte.
struct SectorCase {
  // Chooses the flash layout; the four cases give flash sizes of 0x24400, 0x80000 and 0x40000
  // bytes.
  uint32_t cpuId;
  uint16_t sector;
  uint32_t start;
  uint32_t size;
  // The erase request code; the matching write uses the next code, so 1 pairs with 2 and 6 with 7.
  uint16_t eraseCode;
  size_t flashBytes;
};

void PrintTo(const SectorCase& c, std::ostream* os) {
  *os << "sector " << c.sector << " of " << c.size << " bytes";
}

class SectorRoundTrip : public BenchTest, public testing::WithParamInterface<SectorCase> {};

// Fill 0x00 makes the erased sector's 0xFF stand out from the rest. Parts are numbered by address,
// so the first part at 0x4A00 carries 0x4A00 >> 9 = 37.
TEST_P(SectorRoundTrip, FlashHoldsWhatWasWritten) {
  const SectorCase& c = GetParam();
  auto config = Device(Driver::Ftdi, "9");
  config.CpuId = c.cpuId;
  config.FlashFill = 0x00;
  int id = -1;
  FT_HANDLE h = PlugOpen(config, &id);
  ASSERT_EQ(ztemu::ReadFlash(id).size(), c.flashBytes);
  ASSERT_EQ(Exchange(h, Request(c.eraseCode, c.sector, c.start)).Code, 128);
  Bytes expected;
  for (uint32_t a = c.start; a < c.start + c.size; a += 512) {
    const Bytes part = Part(static_cast<uint8_t>(a >> 9));
    const Answer ack = Exchange(h, Request(c.eraseCode + 1, c.sector, a, part));
    ASSERT_EQ(ack.Code, 128);
    // Each acknowledgement echoes the address it wrote.
    ASSERT_EQ(ack.Address, a);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  const auto flash = ztemu::ReadFlash(id);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin() + c.start));
  EXPECT_EQ(flash[c.start - 1], 0x00) << "the fill before any erase stays outside the sector";
  EXPECT_EQ(ztemu::Breaches(id), 0);
}

INSTANTIATE_TEST_SUITE_P(Tracker, SectorRoundTrip,
                         testing::Values(SectorCase{0x400FE000, 3, 0x4A00, 0x200, 6, 0x24400},
                                         SectorCase{0x26013F37, 10, 0xA000, 0x1000, 1, 0x80000},
                                         SectorCase{0x26013733, 17, 0x18000, 0x8000, 6, 0x40000},
                                         SectorCase{0x10040204, 63, 0x3F000, 0x1000, 1, 0x40000}),
                         [](const auto& info) {
                           return "Sector" + std::to_string(info.param.sector) + "Of" +
                                  std::to_string(info.param.size) + "Bytes";
                         });

// When the processor id is absent or unknown, the flash size comes from the bootloader text. In
// these cases "TR" or " PP " at the end gives 0x7D000, while lowercase "tr", no suffix or no
// bootloader gives 0x7E000. A known id (0x25011723) wins over the suffix.
TEST(TrackerGeometry, UnlistedProcessorFallsBackOnTheBootloaderSuffix) {
  struct Case {
    std::optional<uint32_t> cpuId;
    std::optional<std::string> bootloader;
    size_t flashBytes;
  };
  const Case cases[] = {
      {std::nullopt, "ZTQM-1.05TR", 0x7D000},
      {0x12345678, "ZTQM-1.05 PP ", 0x7D000},
      {std::nullopt, "ZTQM-1.05tr", 0x7E000},
      {std::nullopt, "ZTQM-1.05", 0x7E000},
      {0, std::nullopt, 0x7E000},
      {0x25011723, "ZTQM-1.05TR", 0x40000},
  };
  // Reset before and after, because this test plugs devices outside the fixture.
  ztemu::Reset();
  for (const Case& c : cases) {
    auto config = Device(Driver::Qm, "1");
    config.CpuId = c.cpuId;
    config.Bootloader = c.bootloader;
    EXPECT_EQ(ztemu::ReadFlash(ztemu::Plug(config)).size(), c.flashBytes)
        << c.bootloader.value_or("(none)");
  }
  ztemu::Reset();
}

// Sector 12's erase is configured to return 131 and sector 11's write 138. None of these count as
// breaches, and a refused erase leaves the 0x5A fill. Sector 11 reads 0xFF after its erase because
// the refused write put nothing there. 0xAFFF, just below sector 11, keeps the fill.
TEST_F(Tracker, StatusRulesBySectorAndEraseEffect) {
  ztemu::Configure(id, [](ztemu::DeviceConfig& c) {
    c.FlashFill = 0x5A;
    c.EraseStatus = {128, {{12, 131}}};
    c.WriteStatus = {128, {{11, 138}}};
  });
  EXPECT_EQ(Exchange(h, Request(1, 12, 0xC000)).Code, 131);
  EXPECT_EQ(Exchange(h, Request(1, 11, 0xB000)).Code, 128);
  EXPECT_EQ(Exchange(h, Request(2, 11, 0xB000, Part(4))).Code, 138);
  const auto flash = ztemu::ReadFlash(id);
  EXPECT_EQ(flash[0xC000], 0x5A) << "a refused erase changes nothing";
  EXPECT_EQ(flash[0xB000], 0xFF) << "an erase sets the sector to 0xFF";
  EXPECT_EQ(flash[0xAFFF], 0x5A);
  EXPECT_EQ(ztemu::Breaches(id), 0);
}

TEST_F(Tracker, ReassemblesRequestsFromPiecesOfAnySize) {
  Exchange(h, Request(1, 10, 0xA000));
  uint32_t address = 0xA000;
  // Sends each request in pieces of this size; 526 bytes is a whole request (14 + 512) in one
  // write.
  for (size_t piece : {64, 1, 13, 526}) {
    Send(h, Request(2, 10, address, Part(static_cast<uint8_t>(piece))), piece);
    EXPECT_EQ(Parse(Queued(h)).Code, 128) << piece;
    address += 512;
  }
  // One erase and four writes, none of them lost to the splitting.
  EXPECT_EQ(ztemu::Requests(id).size(), 5u);
  EXPECT_EQ(ztemu::Discards(id), 0);
}

// Nine bytes of a request, left alone for longer than the 20 ms gap, are dropped. Five bytes of
// junk are dropped as well, which makes 2 discards. The following queries are still answered.
TEST_F(Tracker, ResynchronisesAfterAGapOrGarbage) {
  constexpr uint32_t kGapMs = 20;  // short, so that the test need not wait the default's time
  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.PartialRequestGapMs = kGapMs; });
  const Bytes write = Request(1, 10, 0xA000);
  Send(h, Bytes(write.begin(), write.begin() + 9));
  std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs + 30));
  EXPECT_EQ(Exchange(h, Request(4)).Code, 128) << "the stale half request was dropped";
  Send(h, {0xFF, 0xFF, 0x00, 0x01, 0x02});
  EXPECT_EQ(Exchange(h, Request(5)).Payload, "ZTQM-1.05");
  EXPECT_EQ(ztemu::Discards(id), 2);
  EXPECT_EQ(ztemu::Breaches(id), 0);
}

// The first two answers are dropped, but both commands are carried out. The retried write carries
// the same bytes, so it is accepted.
TEST_F(Tracker, DroppedAcknowledgementsStillCarryOutTheCommand) {
  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.DropAcks = 2; });
  Send(h, Request(1, 10, 0xA000));
  EXPECT_TRUE(Queued(h).empty());
  Send(h, Request(2, 10, 0xA000, Part(8)));
  EXPECT_TRUE(Queued(h).empty());
  // The retry of the part whose acknowledgement was lost is accepted.
  EXPECT_EQ(Exchange(h, Request(2, 10, 0xA000, Part(8))).Code, 128);
  const auto requests = ztemu::Requests(id);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].AnswerStatus, -1);
  EXPECT_EQ(requests[2].AnswerStatus, 128);
  EXPECT_EQ(ztemu::ReadFlash(id)[0xA000], Part(8)[0]);
}

// Right after the second acknowledged part the device leaves the bus, and its old handle fails.
// After a replug the erase state starts over, so the next write is refused, but the flash keeps
// the parts already written.
TEST_F(Tracker, DisconnectsAfterAcknowledgingTheGivenParts) {
  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.DisconnectAfterParts = 2; });
  Exchange(h, Request(1, 10, 0xA000));
  EXPECT_EQ(Exchange(h, Request(2, 10, 0xA000, Part(1))).Code, 128);
  EXPECT_EQ(Exchange(h, Request(2, 10, 0xA200, Part(2))).Code, 128);
  EXPECT_FALSE(ztemu::IsPresent(id));
  FT_DWORD written = 0, n = 9;
  Bytes next = Request(2, 10, 0xA400, Part(3));
  EXPECT_NE(L.Write(h, next.data(), 64, &written), FT_OK);
  EXPECT_EQ(L.CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(n, 0u);
  // A new plug-in is a new session: the fault fired once, and the flash kept its parts.
  ztemu::Replug(id);
  FT_HANDLE again = nullptr;
  ASSERT_EQ(L.OpenEx(const_cast<char*>("5001"), FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
  EXPECT_EQ(Exchange(again, Request(2, 10, 0xA400, Part(3))).Code, kBreach)
      << "erasures are forgotten with the session";
  EXPECT_EQ(ztemu::ReadFlash(id)[0xA200], Part(2)[0]);
}

// The device disappears from the list at once, yet the acknowledgement queued before the
// disconnect can still be read.
TEST_F(Tracker, TheLastAcknowledgementBeforeADisconnectStaysReadable) {
  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.DisconnectAfterParts = 1; });
  Exchange(h, Request(1, 10, 0xA000));
  Send(h, Request(2, 10, 0xA000, Part(1)));
  // The device list is read (another device being opened) before the acknowledgement is.
  FT_DWORD n = 9;
  EXPECT_EQ(L.CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(n, 0u) << "a device on its way out is listed no more";
  EXPECT_EQ(Parse(Queued(h)).Code, 128);
  EXPECT_FALSE(ztemu::IsPresent(id));
}

// Codes 11 and 12 each write the whole 0x80000-byte flash to FlashDump, including the part written
// to sector 20 just before.
TEST_F(Tracker, ClosingCommandsDumpTheWholeFlash) {
  for (uint16_t finish : {11, 12}) {
    const std::string path = testing::TempDir() + "ztemu_dump_" + std::to_string(finish) + ".bin";
    std::remove(path.c_str());
    ztemu::Configure(id, [&](ztemu::DeviceConfig& c) { c.FlashDump = path; });
    Exchange(h, Request(1, 20, 0x30000));
    Exchange(h, Request(2, 20, 0x30000, Part(static_cast<uint8_t>(finish))));
    EXPECT_EQ(Exchange(h, Request(finish)).Code, 128);
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> dump{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(dump, ztemu::ReadFlash(id)) << finish;
    EXPECT_EQ(dump.size(), 0x80000u);
    std::remove(path.c_str());
  }
}

// Code 13 starts the application: packets then go unanswered, and the text version query is
// answered with the firmware text.
TEST_F(Tracker, StartAppHandsOverToTheApplication) {
  EXPECT_EQ(Exchange(h, Request(13)).Code, 128);
  Send(h, Request(4));
  EXPECT_TRUE(Queued(h).empty());
  Send(h, Bytes{'F', 'L', '_', 'R', 'E', 'A', 'D', '_', 'V', 'E', 'R', 'S', 'I', 'O', 'N', '$'});
  const Bytes text = Queued(h);
  EXPECT_EQ(std::string(text.begin(), text.end()), "ZTQM-9.12");
}

// The application answers text, and after the restart it stays until a replug. The bootloader then
// ignores text but answers packets. The record survives the replug: the query, two texts, then the
// text sent to the bootloader at index 3 and the final query.
TEST_F(Tracker, ApplicationAnswersTextAndRestartsIntoTheBootloaderAtReplug) {
  ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.BootMode = false; });
  Send(h, Request(4));
  EXPECT_TRUE(Queued(h).empty()) << "the application ignores packets";
  Send(h, TextOf("FL_READ_VERSION$"));
  EXPECT_EQ(Queued(h), TextOf("ZTQM-9.12"));
  Send(h, TextOf("START_BOOT_LOADER"));
  EXPECT_EQ(Queued(h), TextOf("STARTED"));
  EXPECT_FALSE(ztemu::Config(id).BootMode) << "still the application until replugged";
  ztemu::Replug(id);
  EXPECT_TRUE(ztemu::Config(id).BootMode);
  FT_HANDLE boot = nullptr;
  ASSERT_EQ(L.OpenEx(const_cast<char*>("5001"), FT_OPEN_BY_SERIAL_NUMBER, &boot), FT_OK);
  Send(boot, TextOf("FL_READ_VERSION$"));
  EXPECT_TRUE(Queued(boot).empty()) << "the bootloader ignores text";
  EXPECT_EQ(Exchange(boot, Request(4)).Payload, "ZTQM-9.12");
  const auto requests = ztemu::Requests(id);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(requests[3].IsText);
  EXPECT_EQ(requests[3].Text, "FL_READ_VERSION$");
}

// The restart answer is sent back exactly as configured, or not at all when it is absent, and the
// device stays in its application after the replug. With Firmware cleared, the version query gets
// no answer. The handle is reopened after each replug.
TEST_F(Tracker, RefusedOrMissingRestartAnswersKeepTheApplication) {
  const std::optional<std::string> answers[] = {"START ERROR", std::nullopt};
  for (const auto& answer : answers) {
    ztemu::Configure(id, [&](ztemu::DeviceConfig& c) {
      c.BootMode = false;
      c.RestartAnswer = answer;
      c.Firmware.reset();
    });
    Send(h, TextOf("FL_READ_VERSION$"));
    EXPECT_TRUE(Queued(h).empty());
    Send(h, TextOf("START_BOOT_LOADER"));
    EXPECT_EQ(Queued(h), answer ? TextOf(*answer) : Bytes{});
    ztemu::Replug(id);
    EXPECT_FALSE(ztemu::Config(id).BootMode);
    h = nullptr;
    ASSERT_EQ(L.OpenEx(const_cast<char*>("5001"), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
  }
}

// For code 1 the hook's 13 bytes are sent in place of the tracker's answer. The erase is not
// carried out, so the write that follows is refused. Setting an empty hook restores the normal
// answers.
TEST_F(Tracker, HookedAnswersReplaceTheTrackersOwn) {
  ztemu::SetAnswerHook(id, [](const ztemu::RequestRecord& r) -> std::optional<Bytes> {
    if (r.Code == 1) return Bytes(13, 0xAB);
    return std::nullopt;
  });
  Send(h, Request(1, 10, 0xA000));
  EXPECT_EQ(Queued(h), Bytes(13, 0xAB));
  EXPECT_EQ(Exchange(h, Request(2, 10, 0xA000, Part(1))).Code, kBreach)
      << "a hooked erase is not carried out";
  EXPECT_TRUE(ztemu::Requests(id)[0].Hooked);
  ztemu::SetAnswerHook(id, {});
  EXPECT_EQ(Exchange(h, Request(1, 10, 0xA000)).Code, 128);
}

// The hook unplugs its own device while a request is handled; after a replug, nothing queued in
// the old session can be read.
TEST_F(Tracker, HookMayUnplugItsOwnDevice) {
  ztemu::SetAnswerHook(id, [this](const ztemu::RequestRecord&) -> std::optional<Bytes> {
    ztemu::Unplug(id);
    return std::nullopt;
  });
  Send(h, Request(2, 10, 0xA000, Part(1)));
  EXPECT_FALSE(ztemu::IsPresent(id));
  ztemu::SetAnswerHook(id, {});
  ztemu::Replug(id);
  EXPECT_EQ(ztemu::QueuedBytes(id), 0u) << "nothing of the old session is left to read";
}

}  // namespace
