// The FTDI chip's latency model on its own, in logical time: what the tracker sends reaches the
// host when 62 bytes are pending or when the timer expires, and the timer restarts with every
// packet the chip sends.
#include <gtest/gtest.h>

#include "emulator/ChipBuffer.h"

namespace {

using ztemu::ChipBuffer;

constexpr uint64_t kMs = 1000;  // the model counts microseconds

// `n` bytes of one value.
std::deque<uint8_t> FilledBytes(size_t n) {
  return std::deque<uint8_t>(n, 0x5A);
}

struct Chip {
  ChipBuffer Buffer;
  std::deque<uint8_t> Host;
  void Send(size_t n, uint64_t atUs) {
    auto bytes = FilledBytes(n);
    Buffer.Send(bytes, atUs, Host);
  }
  size_t HostAt(uint64_t us) {
    Buffer.Advance(us, Host);
    return Host.size();
  }
};

TEST(ChipLatency, AShortAnswerWaitsForTheTimer) {
  Chip chip;
  chip.Buffer.Plug(16, 0);
  chip.Send(13, 3 * kMs);
  EXPECT_EQ(chip.Host.size(), 0u);
  EXPECT_EQ(chip.HostAt(16 * kMs - 1), 0u) << "released before the timer expired";
  EXPECT_EQ(chip.HostAt(16 * kMs), 13u);
  EXPECT_TRUE(chip.Buffer.Empty());
}

TEST(ChipLatency, TheTimerRunsFromTheLastPacketEvenAnEmptyOne) {
  Chip chip;
  chip.Buffer.Plug(16, 0);
  // Nothing pending at 16 ms and 32 ms: the chip sent two empty packets. An answer just after
  // the second waits almost a whole period.
  EXPECT_EQ(chip.HostAt(33 * kMs), 0u);
  chip.Send(13, 33 * kMs);
  EXPECT_EQ(chip.Buffer.NextPacketUs(33 * kMs), 48 * kMs);
  EXPECT_EQ(chip.HostAt(47 * kMs), 0u);
  EXPECT_EQ(chip.HostAt(48 * kMs), 13u);
}

TEST(ChipLatency, AFullPacketIsNotHeldAndRestartsTheTimer) {
  Chip chip;
  chip.Buffer.Plug(16, 0);
  chip.Send(62, 5 * kMs);
  EXPECT_EQ(chip.Host.size(), 62u);
  chip.Send(70, 10 * kMs);
  EXPECT_EQ(chip.Host.size(), 124u) << "a second full packet leaves at once";
  EXPECT_EQ(chip.Buffer.Pending(), 8u);
  EXPECT_EQ(chip.HostAt(25 * kMs), 124u) << "the timer restarted at 10 ms";
  EXPECT_EQ(chip.HostAt(26 * kMs), 132u);
}

TEST(ChipLatency, TheHostsTimerTakesOverUntilTheNextPlugIn) {
  Chip chip;
  chip.Buffer.Plug(16, 0);
  chip.Buffer.SetLatency(2, 1 * kMs, chip.Host);
  EXPECT_EQ(chip.Buffer.Latency(), 2);
  chip.Send(13, 20 * kMs);
  EXPECT_EQ(chip.HostAt(21 * kMs), 0u);
  EXPECT_EQ(chip.HostAt(22 * kMs), 13u) << "a 2 ms timer lets a short answer go within 2 ms";

  chip.Host.clear();
  chip.Buffer.Plug(16, 100 * kMs);
  EXPECT_EQ(chip.Buffer.Latency(), 16);
  chip.Send(13, 101 * kMs);
  EXPECT_EQ(chip.HostAt(115 * kMs), 0u);
  EXPECT_EQ(chip.HostAt(116 * kMs), 13u);
}

TEST(ChipLatency, AnIdealChipHoldsNothingWhateverTheHostSets) {
  Chip chip;
  chip.Buffer.Plug(0, 0);
  chip.Buffer.SetLatency(16, 0, chip.Host);
  EXPECT_EQ(chip.Buffer.Latency(), 16) << "the host reads back what it set";
  chip.Send(13, 5 * kMs);
  EXPECT_EQ(chip.Host.size(), 13u);
  EXPECT_EQ(chip.Buffer.NextPacketUs(5 * kMs), 5 * kMs);
}

TEST(ChipLatency, APurgeLosesWhatTheChipHolds) {
  Chip chip;
  chip.Buffer.Plug(16, 0);
  chip.Send(13, 1 * kMs);
  chip.Buffer.Clear();
  EXPECT_EQ(chip.HostAt(40 * kMs), 0u);
}

}  // namespace
