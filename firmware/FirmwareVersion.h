// Version record shared by firmware images, device firmware and device bootloaders.
#pragma once

#include <cstdint>
#include <string>

#include "DateTime.h"

struct FirmwareVersion {
  std::string Family;  // text before the first "-"; "unk" after a device answered "Unknown"
  std::string Suffix;  // what follows the version number, trimmed of bytes <= 32
  DateTime BuildDate = 0;
  uint16_t Number = 0;  // major * 100 + minor, modulo 65536; 0 = unknown

  void Clear();
  // Reads "FAMILY-major.minor[tail]" from a zero-terminated 8-bit text. Never touches BuildDate.
  bool Parse(const char* text);
  // Display form: "Empty", "?????", "FAM-1.5" or "FAM-1.5tail".
  std::string GetVersionText() const;
  // "DD-MM-YYYY HH:NN:SS", or "неизвестна" when no build date is known. UTF-8.
  std::string GetDateText() const;
};
