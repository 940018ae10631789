// The chip's latency timer through both FTDI libraries: a short answer reaches the host's
// queue only when the timer expires, a full packet at once, and each library's setter changes
// the timer until the device is plugged in again.
#include <algorithm>
#include <thread>

#include "tests/emulator/EmuTestKit.h"
#include "tests/emulator/LibFtdiKit.h"

namespace {

using namespace emutest;
using Clock = std::chrono::steady_clock;

// One FTDI device opened through either library.
class Port {
 public:
  virtual ~Port() = default;
  virtual bool SetLatency(uint8_t ms) = 0;
  virtual void Write(const Bytes& bytes) = 0;
  // Bytes read now, without waiting for more.
  virtual Bytes ReadQueued() = 0;
};

class D2xxPort : public Port {
 public:
  explicit D2xxPort(const std::string& serial) {
    EXPECT_EQ(L.OpenEx(const_cast<char*>(serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &h_), FT_OK);
  }
  ~D2xxPort() override { L.Close(h_); }
  bool SetLatency(uint8_t ms) override {
    auto set = reinterpret_cast<PFT_SetLatencyTimer>(Libs::Symbol(L.Ftdi, "FT_SetLatencyTimer"));
    return set(h_, ms) == FT_OK;
  }
  void Write(const Bytes& bytes) override {
    FT_DWORD written = 0;
    L.Write(h_, const_cast<uint8_t*>(bytes.data()), static_cast<FT_DWORD>(bytes.size()), &written);
  }
  Bytes ReadQueued() override {
    FT_DWORD rx = 0, tx = 0, ev = 0;
    if (L.GetStatus(h_, &rx, &tx, &ev) != FT_OK || rx == 0) return {};
    Bytes b(rx);
    FT_DWORD got = 0;
    L.Read(h_, b.data(), rx, &got);
    b.resize(got);
    return b;
  }

 private:
  const Libs& L = Libs::Get();
  FT_HANDLE h_ = nullptr;
};

class LibFtdiPort : public Port {
 public:
  LibFtdiPort() {
    ctx_ = F.New();
    ftdi_device_list* list = nullptr;
    EXPECT_EQ(F.FindAll(ctx_, &list, 0, 0), 1);
    if (list) {
      EXPECT_EQ(F.OpenDev(ctx_, list->dev), 0);
    }
    F.ListFree(&list);
  }
  ~LibFtdiPort() override { F.Free(ctx_); }
  bool SetLatency(uint8_t ms) override { return F.SetLatency(ctx_, ms) == 0; }
  void Write(const Bytes& bytes) override {
    F.Write(ctx_, bytes.data(), static_cast<int>(bytes.size()));
  }
  Bytes ReadQueued() override {
    Bytes b(256);
    const int got = F.Read(ctx_, b.data(), static_cast<int>(b.size()));
    b.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return b;
  }

 private:
  const LibFtdi& F = LibFtdi::Get();
  ftdi_context* ctx_ = nullptr;
};

class ChipLatencyThrough : public BenchTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    BenchTest::SetUp();
    ASSERT_NE(LibFtdi::Get().Module, nullptr) << dlerror();
    auto config = Device(ztemu::Driver::Ftdi, "5500250");
    config.LatencyMs = 16;
    id_ = ztemu::Plug(config);
    Open();
  }
  void Open() {
    port_.reset();
    if (GetParam()) {
      port_ = std::make_unique<LibFtdiPort>();
    } else {
      port_ = std::make_unique<D2xxPort>("5500250");
    }
  }

  // Lets a full packet go, which restarts the chip's timer, then asks for the firmware version
  // (a 23-byte answer) and returns how long after that packet the answer reached the host.
  int64_t ShortAnswerAfterFullPacketMs() {
    const auto packet = Clock::now();
    ztemu::QueueAnswer(id_, Bytes(62, 0x33));
    EXPECT_EQ(ztemu::QueuedBytes(id_), 62u) << "a full packet is not held";
    EXPECT_EQ(port_->ReadQueued().size(), 62u);
    port_->Write(Request(4));
    Bytes answer;
    while (answer.empty() && ElapsedMs(packet) < 1000) {
      answer = port_->ReadQueued();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(Parse(answer).Payload, "ZTQM-9.12");
    return ElapsedMs(packet);
  }

  int id_ = -1;
  std::unique_ptr<Port> port_;
};

// Load can only make an answer later, never earlier: a 16 ms timer holds it at least 16 ms on
// any machine, and the 2 ms timer shows itself by one answer, of a few tries, that comes sooner
// than any 16 ms answer can.
TEST_P(ChipLatencyThrough, AShortAnswerWaitsForTheTimerTheHostSet) {
  constexpr int kTries = 10;
  const auto soonestOf = [&](int tries, int64_t below) {
    int64_t soonest = ShortAnswerAfterFullPacketMs();
    for (int i = 1; i < tries && soonest >= below; ++i)
      soonest = std::min(soonest, ShortAnswerAfterFullPacketMs());
    return soonest;
  };
  const int64_t at16 = ShortAnswerAfterFullPacketMs();
  EXPECT_GE(at16, 16);

  ASSERT_TRUE(port_->SetLatency(2));
  EXPECT_EQ(ztemu::LatencyMs(id_), 2);
  EXPECT_GE(ShortAnswerAfterFullPacketMs(), 2);
  const int64_t at2 = soonestOf(kTries, 16);
  EXPECT_LT(at2, 16) << "no answer of " << kTries << " came sooner than a 16 ms timer allows";
  EXPECT_LT(at2, at16);

  // Closing keeps the chip's timer; a new plug-in brings the chip's own back.
  Open();
  EXPECT_EQ(ztemu::LatencyMs(id_), 2);
  EXPECT_LT(soonestOf(kTries, 16), 16) << "the timer the host set went with the close";
  port_.reset();
  ztemu::Replug(id_);
  EXPECT_EQ(ztemu::LatencyMs(id_), 16);
  Open();
  EXPECT_GE(ShortAnswerAfterFullPacketMs(), 16);
}

TEST_P(ChipLatencyThrough, ATimerOfZeroIsRefused) {
  EXPECT_FALSE(port_->SetLatency(0));
  EXPECT_EQ(ztemu::LatencyMs(id_), 16);
}

INSTANTIATE_TEST_SUITE_P(Libraries, ChipLatencyThrough, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LibFtdi" : "D2xx"; });

}  // namespace
