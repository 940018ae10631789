// Devices that answer nonsense: random answers of every length from 0 to 1024 bytes to every
// query of identification, to erase and write acknowledgements and to the closing command, and
// every status value from 0 to 65535 in acknowledgements. Nothing may crash, read past a buffer
// or take a bad answer for a good one; every refusal shows as the step's failure.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "Tally.h"
#include "WorkerKit.h"
#include "protocol/DeviceScan.h"
#include "protocol/Exchange.h"
#include "protocol/Identify.h"
#include "protocol/Packet.h"
#include "tests/support/BenchDrivers.h"
#include "tests/support/WaitUntil.h"
#include "usb/DevChannel.h"

namespace {

constexpr int kLongestAnswer = 1024;
// Identification waits out the maker's library's 500 ms read time-out where nothing answers, so
// many devices at once keep the cases short. The threads mostly wait; under ThreadSanitizer,
// which makes each of them several times slower, half as many.
constexpr int kThreads = kUnderThreadSanitizer ? 32 : 64;

// Reproducible random bytes for one case.
std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Half of the lengths from 16 on carry a well-formed query header, so that the payload itself
// is taken and read as text or as an identifier; the rest are random from the first byte.
std::vector<uint8_t> QueryAnswer(int length, uint32_t seed) {
  std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(length), seed);
  if (length >= 16 && length % 2 == 0) {
    const std::vector<uint8_t> header = BuildPacket(STATUS_OK, kNoSector, 0);
    std::copy(header.begin(), header.begin() + 12, bytes.begin());
    bytes[0] = static_cast<uint8_t>(length);
    bytes[1] = static_cast<uint8_t>(length >> 8);
  }
  return bytes;
}
bool WellFormed(int length) {
  return length >= 16 && length % 2 == 0;
}

// Runs `body(index)` for index 0..count-1 on `threads` threads (each with its own device) while
// this thread serves its events. False when they did not end within the time-out.
bool OnThreads(int count, int threads, const std::function<void(int, int)>& body, int timeoutMs) {
  std::vector<std::unique_ptr<QThread>> workers;
  std::atomic<int> ended{0};  // counted by the workers themselves, an edge the race detector sees
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back(QThread::create([t, threads, count, &body, &ended] {
      for (int i = t; i < count; i += threads) body(t, i);
      ended.fetch_add(1, std::memory_order_release);
    }));
    workers.back()->start();
  }
  const bool inTime =
      WaitUntil([&] { return ended.load(std::memory_order_acquire) == threads; }, timeoutMs);
  for (auto& w : workers) {
    while (!w->wait(10)) QCoreApplication::processEvents();
  }
  return inTime;
}

enum class QueryKind { Probe, BootVersion, CpuId, AppVersion, Restart };

struct QueryCase {
  QueryKind Query;
  const char* Name;
  bool AppMode;
};

void PrintTo(const QueryCase& c, std::ostream* os) {
  *os << c.Name;
}

bool IsQuery(const ztemu::RequestRecord& r, QueryKind query) {
  switch (query) {
    case QueryKind::Probe:
      // A device that refuses the probe is asked for its application's version next: that
      // answer is random too, so that no case waits out the 2 s of each of its four attempts.
      return (!r.IsText && r.Code == READ_FW_VERSION) ||
             (r.IsText && r.Text == kAppReadVersionCommand);
    case QueryKind::BootVersion:
      return !r.IsText && r.Code == READ_BOOT_VERSION;
    case QueryKind::CpuId:
      return !r.IsText && r.Code == READ_CPU_ID;
    case QueryKind::AppVersion:
      return r.IsText && r.Text == kAppReadVersionCommand;
    case QueryKind::Restart:
      return r.IsText && r.Text == kAppStartBootloaderCommand;
  }
  return false;
}

}  // namespace

class HostileQueryTest : public ::testing::TestWithParam<QueryCase> {
 protected:
  void SetUp() override {
    ztemu::Reset();
    ztemu::SetLogging(false);
  }
  void TearDown() override {
    ztemu::SetLogging(true);
    ztemu::Reset();
  }
  void RandomAnswersOfEveryLength();
  RecordingHost host;
};

// The queries whose sweeps take seconds: a refused answer to them costs the identification
// further attempts or a wait (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class HostileQuerySlow : public HostileQueryTest {};

TEST_P(HostileQueryTest, RandomAnswersOfEveryLengthAreRefusedOrBounded) {
  RandomAnswersOfEveryLength();
}
TEST_P(HostileQuerySlow, RandomAnswersOfEveryLengthAreRefusedOrBounded) {
  RandomAnswersOfEveryLength();
}

void HostileQueryTest::RandomAnswersOfEveryLength() {
  const QueryCase c = GetParam();
  Tally tally(std::string("device answers: ") + c.Name + ", random, 0 to 1024 bytes");
  std::vector<int> ids;
  const int threads = Parallel(kThreads);
  for (int t = 0; t < threads; ++t) {
    ztemu::DeviceConfig config;
    config.Driver = t % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi;
    config.Serial = std::to_string(9100 + t);
    config.BootMode = !c.AppMode;
    ids.push_back(ztemu::Plug(config));
  }
  std::vector<std::atomic<int>> lengths(threads);
  for (int t = 0; t < threads; ++t) {
    ztemu::SetAnswerHook(
        ids[t],
        [&lengths, t, c](const ztemu::RequestRecord& r) -> std::optional<std::vector<uint8_t>> {
          if (!IsQuery(r, c.Query)) return std::nullopt;
          const int length = lengths[t];
          return QueryAnswer(length, static_cast<uint32_t>(length * 7 + static_cast<int>(c.Query)));
        });
  }

  struct Result {
    bool BootMode = false;
    bool NeedReconnect = false;
    int32_t ErrorCode = 0;
    uint32_t ProcessorId = 0;
    bool LeftOpen = false;
  };
  std::vector<Result> results(kLongestAnswer + 1);
  const bool ended = OnThreads(
      kLongestAnswer + 1, threads,
      [&](int t, int length) {
        lengths[t] = length;
        DeviceIdentification scan(host);
        DevEntry dev({std::to_string(9100 + t), 1}, *BenchTable(t % 2 ? dkQm : dkFtdi));
        IdentifyDevice(scan, dev);
        results[length] = {dev.BootMode, dev.NeedReconnect, scan.ErrorCode, dev.ProcessorId,
                           ztemu::IsOpen(ids[t])};
      },
      600000);
  EXPECT_TRUE(ended);
  if (!ended) tally.Hang();

  for (int length = 0; length <= kLongestAnswer; ++length) {
    const Result& r = results[length];
    SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(length) + " bytes");
    EXPECT_FALSE(r.LeftOpen);
    bool refused = true;
    switch (c.Query) {
      case QueryKind::Probe:
        // Only a well-formed answer makes a bootloader; the rest leave the device unknown.
        refused = !r.BootMode && r.ErrorCode == kScanNoAnswer;
        if (WellFormed(length)) {
          EXPECT_TRUE(r.BootMode);
          tally.Survived();
          continue;
        }
        break;
      case QueryKind::BootVersion:
        // Ignored when not well-formed; either way the identifier is still read.
        EXPECT_TRUE(r.BootMode);
        EXPECT_EQ(r.ProcessorId, 0x26013F37u);
        tally.Survived();
        continue;
      case QueryKind::CpuId:
        if (WellFormed(length)) {
          // The identifier is the payload's first four bytes, as far as they were received.
          const std::vector<uint8_t> a =
              QueryAnswer(length, static_cast<uint32_t>(length * 7 + static_cast<int>(c.Query)));
          uint32_t id = 0;
          for (size_t i = 0; i < 4 && 14 + i < a.size(); ++i) id |= uint32_t{a[14 + i]} << (8 * i);
          EXPECT_EQ(r.ProcessorId, id);
          tally.Survived();
          continue;
        }
        refused = r.ProcessorId == 0;
        break;
      case QueryKind::AppVersion:
        refused = !r.BootMode && r.ErrorCode == kScanNoAnswer && !r.NeedReconnect;
        break;
      case QueryKind::Restart:
        refused = !r.NeedReconnect;
        break;
    }
    tally.MustFail(refused);
    EXPECT_TRUE(refused);
  }
  // Every refusal that the scan reports in words is there, in red.
  const std::vector<LoggedLine> general = host.TakeLines({});
  if (c.Query == QueryKind::CpuId) {
    const long missing = std::count_if(general.begin(), general.end(), [](const LoggedLine& l) {
      return l.Kind == lkError && l.Text == "нет ответа на запрос идентификатора";
    });
    EXPECT_EQ(missing, 14) << "one per answer shorter than a header";
  }
  if (c.Query == QueryKind::Restart) {
    int unknown = 0;
    for (int t = 0; t < threads; ++t) {
      for (const LoggedLine& l : host.TakeLines(std::to_string(9100 + t))) {
        if (l.Kind == lkError && (l.Text.rfind("Неизвестный ответ прибора: ", 0) == 0 ||
                                  l.Text == "Прибор не ответил на команду запуска загрузчика."))
          ++unknown;
      }
    }
    EXPECT_EQ(unknown, kLongestAnswer + 1);
  }
}

namespace {
std::string QueryName(const ::testing::TestParamInfo<QueryCase>& info) {
  std::string name = info.param.Name;
  name.erase(std::remove_if(name.begin(), name.end(),
                            [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }),
             name.end());
  return name;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Queries, HostileQueryTest,
                         ::testing::Values(QueryCase{QueryKind::BootVersion, "READ_BOOT_VERSION",
                                                     false},
                                           QueryCase{QueryKind::CpuId, "READ_CPU_ID", false}),
                         QueryName);
INSTANTIATE_TEST_SUITE_P(
    Queries, HostileQuerySlow,
    ::testing::Values(QueryCase{QueryKind::Probe, "READ_FW_VERSION", false},
                      QueryCase{QueryKind::AppVersion, "FL_READ_VERSION$", true},
                      QueryCase{QueryKind::Restart, "START_BOOT_LOADER", true}),
    QueryName);

namespace {

enum class Answered { EraseAck, WriteAck, FinishAnswer };

struct AnswerCase {
  Answered What;
  const char* Name;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.Name;
}

constexpr int kFlashDevices = 16;

}  // namespace

class HostileAnswerSlow : public ::testing::TestWithParam<AnswerCase> {
 protected:
  void SetUp() override {
    ztemu::Reset();
    ztemu::SetLogging(false);
    host.Image = SmallImage();
  }
  void TearDown() override {
    ztemu::SetLogging(true);
    ztemu::Reset();
  }
  RecordingHost host;
};

// A flashing run of the small image whose first erase acknowledgement, first write
// acknowledgement, or answer to FINISH_OK is L random bytes, for every L from 0 to 1024.
TEST_P(HostileAnswerSlow, RandomAnswersOfEveryLengthDuringAFlash) {
  const AnswerCase c = GetParam();
  Tally tally(std::string("device answers: ") + c.Name + ", random, 0 to 1024 bytes");
  const std::vector<uint8_t> expected = SmallImageFlash();
  std::vector<BenchDevice> devices;
  std::vector<std::unique_ptr<std::atomic<int>>> finishOk;
  for (int d = 0; d < kFlashDevices; ++d) {
    devices.push_back(PlugBootDevice(host, d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi,
                                     9200 + d, kCpu256x512));
    finishOk.push_back(std::make_unique<std::atomic<int>>(0));
  }
  auto finished = [&](const BenchDevice& device) -> std::atomic<int>& {
    return *finishOk[static_cast<size_t>(device.Dev->SerialNumber() - 9200)];
  };

  auto before = [&](int length, BenchDevice& device, int run) {
    if (run > 0) return false;
    FreshFlash(device.Id);
    std::atomic<int>& count = finished(device);
    count = 0;
    const Answered what = c.What;
    ztemu::SetAnswerHook(
        device.Id,
        [&count, what,
         length](const ztemu::RequestRecord& r) -> std::optional<std::vector<uint8_t>> {
          if (r.IsText) return std::nullopt;
          if (r.Code == FINISH_OK) ++count;
          const bool hit =
              (what == Answered::EraseAck && r.Code == ERASE_SECTOR_2 && r.Sector == 0) ||
              (what == Answered::WriteAck && r.Code == WRITE_PART_2 && r.Sector == 0) ||
              (what == Answered::FinishAnswer && r.Code == FINISH_OK);
          if (!hit) return std::nullopt;
          return RandomBytes(static_cast<size_t>(length), static_cast<uint32_t>(length * 3 + 1));
        });
    return true;
  };
  auto after = [&](int length, BenchDevice& device, int, FlashRun& thread) {
    SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(length) + " bytes");
    host.TakeLines(device.Dev->SerialText);
    if (c.What == Answered::FinishAnswer) {
      // The closing command's answer is read and set aside, whatever it holds.
      tally.Survived();
      EXPECT_EQ(thread.Result().ResultCode, wrOk);
      EXPECT_TRUE(ztemu::ReadFlash(device.Id) == expected);
      return;
    }
    const bool failed = thread.Result().ResultCode != wrOk && finished(device) == 0;
    tally.MustFail(failed);
    EXPECT_EQ(thread.Result().ResultCode,
              c.What == Answered::EraseAck ? wrEraseFailed : wrWriteFailed);
    EXPECT_EQ(finished(device), 0);
  };

  const int hangs = RunCases(host, devices, kLongestAnswer + 1, before, after, 60000);
  for (int h = 0; h < hangs; ++h) tally.Hang();
  EXPECT_EQ(hangs, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, HostileAnswerSlow,
                         ::testing::Values(AnswerCase{Answered::EraseAck, "erase acknowledgement"},
                                           AnswerCase{Answered::WriteAck, "write acknowledgement"},
                                           AnswerCase{Answered::FinishAnswer,
                                                      "answer to FINISH_OK"}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           switch (info.param.What) {
                             case Answered::EraseAck:
                               return "EraseAck";
                             case Answered::WriteAck:
                               return "WriteAck";
                             case Answered::FinishAnswer:
                               return "FinishAnswer";
                           }
                           return "Unknown";
                         });

// Every status value in an erase and in a write acknowledgement, at the exchange that decides on
// it: only 128 and 131 end the step as done, and each becomes the last response. A write request
// takes 8 ms to send (nine pieces with 1 ms between them), so the values are spread over many
// devices at once.
TEST(HostileStatusSlow, EveryStatusValueDecidesTheStepAsItShould) {
  const int sweepDevices = Parallel(kThreads);
  ztemu::Reset();
  ztemu::SetLogging(false);
  Tally tally("acknowledgement status 0 to 65535 (erase and write exchange)");
  const std::vector<uint8_t> part(kPartBytes, 0x5A);
  const std::vector<uint8_t> erase = BuildPacket(ERASE_SECTOR_2, 10, 0xA000);
  const std::vector<uint8_t> write =
      BuildPacket(WRITE_PART_2, 10, 0xA000, part.data(), part.size());
  std::vector<std::atomic<int>> statuses(sweepDevices);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0}, opened{0};
  for (int t = 0; t < sweepDevices; ++t) {
    ztemu::DeviceConfig config;
    config.Driver = ztemu::Driver::Qm;  // an answer is taken as soon as it is queued
    config.Serial = std::to_string(9300 + t);
    const int id = ztemu::Plug(config);
    ztemu::SetAnswerHook(
        id, [&statuses, t](const ztemu::RequestRecord& r) -> std::optional<std::vector<uint8_t>> {
          if (r.IsText) return std::nullopt;
          return BuildPacket(static_cast<uint16_t>(statuses[t].load()), r.Sector, r.Address);
        });
    threads.emplace_back([&, t] {
      DevConnection dev(std::to_string(9300 + t), 1, BenchTable(dkQm));
      if (!DevOpen(dev)) return;
      ++opened;
      for (int s = t; s <= 0xFFFF; s += sweepDevices) {
        statuses[t] = s;
        for (const std::vector<uint8_t>* request : {&erase, &write}) {
          uint8_t answer[kPacketHeaderBytes] = {};
          int32_t lastResponse = -1;
          uint16_t got = 0;
          const bool done =
              ExchangeWithAttempts(dev, *request, request == &write, answer, lastResponse, got);
          const bool shouldBeDone = s == STATUS_OK || s == STATUS_PROTECTED;
          if (shouldBeDone) {
            tally.Survived();
          } else {
            tally.MustFail(!done);
          }
          if (done != shouldBeDone || lastResponse != s || got != s) ++wrong;
        }
      }
      DevClose(dev);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(opened, sweepDevices);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(tally.Cases(), 2 * 65536);
  ztemu::SetLogging(true);
  ztemu::Reset();
}

namespace {

struct StatusCase {
  int Status;
  bool OnWrite;  // the write acknowledgements carry it; otherwise the erase acknowledgements
};

}  // namespace

// The same decision seen from whole runs: a status other than 128 and 131 fails the run at that
// step with the status as the last response; 131 counts as done, with a line for each step.
TEST(HostileStatusTest, RunsEndByTheStatusOfTheirAcknowledgements) {
  ztemu::Reset();
  Tally tally("acknowledgement status in whole runs (table of 30)");
  RecordingHost host;
  host.Image = SmallImage();
  std::vector<StatusCase> cases;
  for (int s : {0, 1, 127, 129, 130, 132, 133, 137, 138, 139, 255, 256, 384, 32768, 65535})
    for (bool onWrite : {false, true}) cases.push_back({s, onWrite});
  std::vector<BenchDevice> devices;
  for (int d = 0; d < 8; ++d)
    devices.push_back(PlugBootDevice(host, d % 2 ? ztemu::Driver::Qm : ztemu::Driver::Ftdi,
                                     9400 + d, kCpu256x512));
  // The cases, then one device protected throughout: 131 on every erase and write.
  const int protectedCase = static_cast<int>(cases.size());
  auto before = [&](int c, BenchDevice& device, int run) {
    if (run > 0) return false;
    ztemu::Configure(device.Id, [&](ztemu::DeviceConfig& cfg) {
      cfg.EraseStatus.Default = c == protectedCase ? STATUS_PROTECTED
                                : cases[c].OnWrite ? STATUS_OK
                                                   : cases[c].Status;
      cfg.WriteStatus.Default = c == protectedCase ? STATUS_PROTECTED
                                : cases[c].OnWrite ? cases[c].Status
                                                   : STATUS_OK;
    });
    return true;
  };
  auto after = [&](int c, BenchDevice& device, int, FlashRun& thread) {
    const std::vector<LoggedLine> lines = host.TakeLines(device.Dev->SerialText);
    if (c == protectedCase) {
      tally.Survived();
      EXPECT_EQ(thread.Result().ResultCode, wrOk);
      EXPECT_EQ(thread.Result().LastResponse, STATUS_PROTECTED);
      auto count = [&](const std::string& tail) {
        return std::count_if(lines.begin(), lines.end(), [&](const LoggedLine& l) {
          return l.Kind == lkError && l.Text.size() >= tail.size() &&
                 l.Text.compare(l.Text.size() - tail.size(), tail.size(), tail) == 0;
        });
      };
      EXPECT_EQ(count(") Сектор защищен от стирания"), 2);
      EXPECT_EQ(count(") Сектор защищен от записи"), 2);
      return;
    }
    SCOPED_TRACE("status " + std::to_string(cases[c].Status) +
                 (cases[c].OnWrite ? " on writes" : " on erases"));
    tally.MustFail(thread.Result().ResultCode != wrOk);
    EXPECT_EQ(thread.Result().ResultCode, cases[c].OnWrite ? wrWriteFailed : wrEraseFailed);
    EXPECT_EQ(thread.Result().LastResponse, cases[c].Status);
  };
  EXPECT_EQ(RunCases(host, devices, protectedCase + 1, before, after, 60000), 0);
  ztemu::Reset();
}
