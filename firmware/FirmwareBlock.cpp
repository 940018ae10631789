/*
 * The block checks its size before copying the source bytes; a zero count leaves Data empty
 * without reading source. ClearBlocks resets each owner before clearing the list.
 */
#include "FirmwareBlock.h"

FirmwareBlockTooLarge::FirmwareBlockTooLarge()
    : std::runtime_error("Слишком большой размер блока прошивки") {}

FirmwareBlock::FirmwareBlock(const uint8_t* source, uint32_t count, int32_t address)
    : StartAddress(address), Size(count) {
  // Checked before anything is allocated.
  if (count > kMaxFirmwareBlockBytes) throw FirmwareBlockTooLarge();
  if (count != 0) Data.assign(source, source + count);
}

void ClearBlocks(FirmwareBlockList& blocks) {
  for (auto& block : blocks) block.reset();
  blocks.clear();
}
