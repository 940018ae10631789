// The 16-bit sum that protects bootloader packets and firmware image headers.
#pragma once

#include <cstdint>

// Sum of little-endian 16-bit words with end-around carry, not complemented; an odd last byte
// counts as a low byte. Exactly `count` bytes are summed: a caller whose range is longer passes
// the low 16 bits of its length.
uint16_t Checksum16(const uint8_t* data, uint16_t count);
