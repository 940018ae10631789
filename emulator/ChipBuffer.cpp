#include "emulator/ChipBuffer.h"

#include <algorithm>

namespace ztemu {

namespace {

constexpr uint64_t kUsPerMs = 1000;

}  // namespace

void ChipBuffer::Plug(uint8_t latencyMs, uint64_t nowUs) {
  latencyUs_ = latencyMs * kUsPerMs;
  reportedMs_ = latencyMs;
  lastSendUs_ = nowUs;
  pending_.clear();
}

void ChipBuffer::SetLatency(uint8_t latencyMs, uint64_t nowUs, std::deque<uint8_t>& host) {
  reportedMs_ = latencyMs;
  if (Ideal() || latencyMs == 0) return;
  // The old timer has run until now; the new one counts from the chip's last packet.
  Advance(nowUs, host);
  latencyUs_ = latencyMs * kUsPerMs;
}

void ChipBuffer::SendPacket(size_t bytes, uint64_t nowUs, std::deque<uint8_t>& host) {
  host.insert(host.end(), pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(bytes));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(bytes));
  lastSendUs_ = nowUs;
}

void ChipBuffer::Send(std::deque<uint8_t>& bytes, uint64_t nowUs, std::deque<uint8_t>& host) {
  if (Ideal()) {
    host.insert(host.end(), bytes.begin(), bytes.end());
    bytes.clear();
    return;
  }
  Advance(nowUs, host);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  bytes.clear();
  // A full packet leaves at once and restarts the timer.
  while (pending_.size() >= kPacketDataBytes) SendPacket(kPacketDataBytes, nowUs, host);
}

void ChipBuffer::Advance(uint64_t nowUs, std::deque<uint8_t>& host) {
  if (Ideal()) {
    host.insert(host.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return;
  }
  if (nowUs < lastSendUs_ + latencyUs_) return;
  // Every expiry sends a packet, empty or not; the last one before now takes what is pending,
  // since nothing pending can be older than the expiry before it.
  const uint64_t expiries = (nowUs - lastSendUs_) / latencyUs_;
  SendPacket(pending_.size(), lastSendUs_ + expiries * latencyUs_, host);
}

uint64_t ChipBuffer::NextPacketUs(uint64_t nowUs) const {
  if (Ideal()) return nowUs;
  if (nowUs < lastSendUs_) return lastSendUs_ + latencyUs_;
  const uint64_t expiries = (nowUs - lastSendUs_) / latencyUs_ + 1;
  return lastSendUs_ + expiries * latencyUs_;
}

}  // namespace ztemu
