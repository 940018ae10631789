// A run of image bytes that belongs at one flash address, and lists of them.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

constexpr uint32_t kMaxFirmwareBlockBytes = 0x200000;  // 2 MiB

// Thrown by the block constructor for a block over kMaxFirmwareBlockBytes. Message (UTF-8):
// "Слишком большой размер блока прошивки".
class FirmwareBlockTooLarge : public std::runtime_error {
 public:
  FirmwareBlockTooLarge();
};

struct FirmwareBlock {
  int32_t StartAddress;       // negative: the start of the device's first application sector
  uint32_t Size;              // bytes in Data
  std::vector<uint8_t> Data;  // the block's own copy

  // Throws FirmwareBlockTooLarge before allocating when count > kMaxFirmwareBlockBytes.
  FirmwareBlock(const uint8_t* source, uint32_t count, int32_t address);
};

using FirmwareBlockList = std::vector<std::unique_ptr<FirmwareBlock>>;

// Destroys every block of the list, first to last, and leaves the list empty.
void ClearBlocks(FirmwareBlockList& blocks);
