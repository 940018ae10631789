// The FTDI chip between a tracker and the host. What the tracker sends waits in the chip's
// receive buffer until a USB packet's worth of data (62 bytes) is pending, or until the latency
// timer runs out: the chip sends a packet (status bytes, and whatever data it holds) every time
// the timer expires, and the timer restarts with every packet sent. A timer of 0 is an ideal
// chip that passes every byte on at once. Not thread-safe; the bench locks each device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace ztemu {

class ChipBuffer {
 public:
  // Data bytes in one full packet of the chip (64 bytes less the two status bytes).
  static constexpr size_t kPacketDataBytes = 62;

  // A new plug-in: the buffer is empty and the timer is the scenario's; 0 makes an ideal chip,
  // which stays ideal whatever the host sets.
  void Plug(uint8_t latencyMs, uint64_t nowUs);
  // The host sets the timer (1 to 255 ms), until the next plug-in.
  void SetLatency(uint8_t latencyMs, uint64_t nowUs, std::deque<uint8_t>& host);
  // The timer as the host last set it (the scenario's until then).
  uint8_t Latency() const { return reportedMs_; }

  // The tracker sent these bytes at `nowUs`; what leaves the chip at once goes to `host`.
  void Send(std::deque<uint8_t>& bytes, uint64_t nowUs, std::deque<uint8_t>& host);
  // Moves into `host` what the timer has let go by `nowUs`.
  void Advance(uint64_t nowUs, std::deque<uint8_t>& host);
  // When the timer next expires after `nowUs` (the chip's next packet); `nowUs` for an ideal chip.
  uint64_t NextPacketUs(uint64_t nowUs) const;

  bool Ideal() const { return latencyUs_ == 0; }
  bool Empty() const { return pending_.empty(); }
  size_t Pending() const { return pending_.size(); }
  // A purge or a reset of the chip: what it holds is lost.
  void Clear() { pending_.clear(); }

 private:
  void SendPacket(size_t bytes, uint64_t nowUs, std::deque<uint8_t>& host);

  uint64_t latencyUs_ = 0;
  uint8_t reportedMs_ = 0;
  uint64_t lastSendUs_ = 0;  // the timer runs from here
  std::deque<uint8_t> pending_;
};

}  // namespace ztemu
