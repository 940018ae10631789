// Image files: the loader's parser, then the flat image of a few device maps.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "protocol/SectorMap.h"

namespace {

// One identifier of each map, and one unknown (the fallback maps).
constexpr uint32_t kProcessorIds[] = {0x10040204, 0x26013733, 0x26013F37, 0x400FE000, 0x0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  // An exact-size copy: the parser writes to its buffer, and the sanitizer sees any read past it.
  std::vector<uint8_t> image(data, data + size);
  FirmwareVersion version;
  FirmwareBlockList blocks;
  bool ok = false;
  try {
    ok = ParseFirmwareImage(image.data(), static_cast<uint32_t>(image.size()), version, blocks,
                            [](const std::string&) {});
  } catch (const FirmwareBlockTooLarge&) {
    return 0;
  }
  version.GetVersionText();
  version.GetDateText();
  if (!ok) return 0;

  FirmwareVersion boot;
  boot.Suffix = size % 2 ? "PP" : "";
  for (const uint32_t id : kProcessorIds) {
    PreparedImage prepared;
    PrepareImage(id, boot, blocks, prepared, nullptr);
  }
  // A block at an explicit address, near the top of the address space.
  if (!blocks.empty() && size >= 4) {
    blocks.front()->StartAddress = static_cast<int32_t>(static_cast<uint32_t>(data[0]) << 24 |
                                                        data[1] << 16 | data[2] << 8 | data[3]);
    PreparedImage prepared;
    PrepareImage(0x26013F37, boot, blocks, prepared, nullptr);
  }
  return 0;
}
