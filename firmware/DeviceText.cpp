/*
 * Copies the text and replaces each byte below 0x20, and 0x7F, with '?'.
 */
#include "DeviceText.h"

std::string ReplaceControlBytes(std::string_view text) {
  std::string shown(text);
  for (char& byte : shown) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7F) byte = '?';
  }
  return shown;
}
