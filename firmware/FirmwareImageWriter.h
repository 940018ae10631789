// Writing images in the firmware image format (the packer's side of FirmwareImage.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Size word (with the date flag when a date text is given), checksum, version length and text,
// date length and text, body. Throws std::length_error when a text is longer than 65535 bytes
// or the image longer than the 31-bit size field allows.
std::vector<uint8_t> BuildFirmwareImage(const std::string& versionText,
                                        const std::optional<std::string>& dateText,
                                        const std::vector<uint8_t>& body);

// Stores the checksum of the first (size mod 65536) bytes, taken with the field at 0. For an
// image whose header was edited in place; the image must be at least 8 bytes long.
void SealFirmwareImage(std::vector<uint8_t>& image);
