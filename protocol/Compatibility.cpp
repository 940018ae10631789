#include "Compatibility.h"

#include <cstdint>
#include <string>

namespace {

constexpr uint16_t kAnyNumber = 0xFFFF;

// Image family a rule asks for.
enum ImageFamilyMatch { imAny, imSameAsDevice, imNamed };

struct CompatibilityRule {
  const char* DeviceFamilies[2];  // the device must report one of these; {nullptr} for any
  ImageFamilyMatch ImageMatch;
  const char* ImageFamily;        // for imNamed
  uint16_t BootMin, BootMax;      // bootloader number range, inclusive
  uint16_t NumberMin, NumberMax;  // image number range, inclusive
  bool Accept;
};

// Tried in order; the first rule that applies gives the answer, and anything else is refused.
// Bootloaders before 1.04 take only images before 9.00 and later bootloaders only 9.00 and up.
constexpr CompatibilityRule kRules[] = {
    {{"ZTQM", "VORN"}, imAny, nullptr, 0, 103, 900, kAnyNumber, false},
    {{"ZTQM", "VORN"}, imAny, nullptr, 104, kAnyNumber, 0, 899, false},
    {{nullptr}, imSameAsDevice, nullptr, 0, kAnyNumber, 0, kAnyNumber, true},
    {{"ZTQM"}, imNamed, "VORN", 0, kAnyNumber, 0, kAnyNumber, true},
    {{"VORN"}, imNamed, "ZTQM", 0, kAnyNumber, 0, kAnyNumber, true},
    // A device that reported no family, or answered "Unknown", takes any image.
    {{""}, imAny, nullptr, 0, kAnyNumber, 0, kAnyNumber, true},
    {{"unk"}, imAny, nullptr, 0, kAnyNumber, 0, kAnyNumber, true},
    {{"RADX"}, imNamed, "ZTRX", 0, kAnyNumber, 304, kAnyNumber, true},
};

bool DeviceMatches(const CompatibilityRule& rule, const std::string& device) {
  if (rule.DeviceFamilies[0] == nullptr) return true;
  for (const char* family : rule.DeviceFamilies)
    if (family != nullptr && device == family) return true;
  return false;
}

bool ImageMatches(const CompatibilityRule& rule, const std::string& device,
                  const std::string& image) {
  switch (rule.ImageMatch) {
    case imAny:
      return true;
    case imSameAsDevice:
      return image == device;
    case imNamed:
      return image == rule.ImageFamily;
  }
  return false;
}

}  // namespace

bool IsCompatible(const FirmwareVersion& imageVersion, const FirmwareVersion& deviceFirmware,
                  const FirmwareVersion& deviceBootloader) {
  const std::string& device = deviceFirmware.Family;
  const std::string& image = imageVersion.Family;
  const uint16_t boot = deviceBootloader.Number;
  const uint16_t number = imageVersion.Number;
  for (const CompatibilityRule& rule : kRules) {
    if (DeviceMatches(rule, device) && ImageMatches(rule, device, image) && boot >= rule.BootMin &&
        boot <= rule.BootMax && number >= rule.NumberMin && number <= rule.NumberMax)
      return rule.Accept;
  }
  return false;
}
