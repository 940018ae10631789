#include "FirmwareVersion.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "DateTime.h"
#include "TextScan.h"

namespace {

// What a device answers when it has no firmware of its own.
constexpr const char* kUnknownAnswer = "Unknown";
constexpr const char* kUnknownFamily = "unk";

bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string TrimControls(const std::string& s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && IsTrimmed(s[first])) ++first;
  while (last > first && IsTrimmed(s[last - 1])) --last;
  return s.substr(first, last - first);
}

}  // namespace

void FirmwareVersion::Clear() {
  Family.clear();
  Suffix.clear();
  BuildDate = 0;
  Number = 0;
}

bool FirmwareVersion::Parse(const char* text) {
  if (text == nullptr) text = "";
  if (std::strcmp(text, kUnknownAnswer) == 0) {
    Family = kUnknownFamily;
    Number = 1;
    return true;
  }

  const char* dash = std::strchr(text, '-');
  Family.assign(text, dash != nullptr ? static_cast<size_t>(dash - text) : 0);
  const char* rest = dash != nullptr ? dash + 1 : text;
  if (Family.empty()) return false;

  int32_t numbers[2];
  if (ScanDecimals(rest, "%d.%d", numbers, 2) < 2) return false;
  // Kept modulo 65536; a minor of 100 or more carries into the major.
  Number = static_cast<uint16_t>(static_cast<uint32_t>(numbers[0]) * 100u +
                                 static_cast<uint32_t>(numbers[1]));

  while (*rest != '\0' && ((*rest >= '0' && *rest <= '9') || *rest == '.')) ++rest;
  // Nothing after the number: no suffix, so a record parsed again does not keep an old one.
  Suffix = TrimControls(rest);
  return true;
}

std::string FirmwareVersion::GetVersionText() const {
  if (Family == kUnknownFamily) return "Empty";
  if (Number == 0) return "?????";
  char numbers[16];
  std::snprintf(numbers, sizeof numbers, "-%d.%d", Number / 100, Number % 100);
  return Family + numbers + Suffix;
}

std::string FirmwareVersion::GetDateText() const {
  // Only a whole-day part of 0 means "no date"; values outside the calendar (or not numbers)
  // are treated the same way instead of being printed as nonsense.
  if (!std::isfinite(BuildDate) || std::trunc(BuildDate) == 0 || BuildDate <= -693594.0 ||
      BuildDate >= 2958466.0)
    return "неизвестна";
  const DateTimeFields f = DecodeDateTime(BuildDate);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", f.Day, f.Month, f.Year, f.Hour,
                f.Minute, f.Second);
  return text;
}
