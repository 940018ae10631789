/*
 * Sums little-endian 16-bit words, folding any carry back in after each addition so the sum stays
 * within 16 bits; for example, 0xFFFF plus 0x0002 folds to 0x0002.
 */
#include "Checksum16.h"

#include <cstddef>

uint16_t Checksum16(const uint8_t* data, uint16_t count) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < count; i += 2) {
    sum += static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8;
    if (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;  // end-around carry; never passes 0xFFFF again
  }
  if (i < count) {
    sum += data[i];
    if (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;
  }
  return static_cast<uint16_t>(sum);
}
