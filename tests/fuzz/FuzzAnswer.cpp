// Device answers of 0 to 1024 bytes: query answers and erase/write acknowledgements.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Packet.h"

namespace {

constexpr size_t kAnswerBufferBytes = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kAnswerBufferBytes) return 0;
  // `data` is exactly `size` bytes long: a read past the answer is caught by the sanitizer.
  size_t offset = 0;
  if (CheckQueryAnswer(data, size, offset)) {
    if (offset != kPacketHeaderBytes) __builtin_trap();
    const std::string text = QueryPayloadText(data, size);
    if (text.size() > size - kPacketHeaderBytes) __builtin_trap();
  }
  QueryPayloadText(data, size);
  Packet::Decode(data, size);

  // Requests that the answer's own header may echo, so both outcomes are reached.
  const Packet p = Packet::Decode(data, size);
  const std::vector<uint8_t> erase = BuildPacket(ERASE_SECTOR_2, p.Sector, 0x1C000);
  const std::vector<uint8_t> part(kPartBytes, 0xA5);
  const std::vector<uint8_t> write =
      BuildPacket(WRITE_PART, p.Sector, p.Address, part.data(), part.size());
  uint16_t status = 0;
  if (CheckAck(data, size, erase.data(), false, status) && size != kPacketHeaderBytes)
    __builtin_trap();
  CheckAck(data, size, write.data(), true, status);
  return 0;
}
