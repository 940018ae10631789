#include <gtest/gtest.h>

#include "protocol/Compatibility.h"

namespace {

TEST(CompatibilityTest, RuleTable) {
  const struct {
    const char* device;  // family the device's firmware reported
    uint16_t boot;       // its bootloader number
    const char* image;   // image family
    uint16_t number;     // image number
    bool accepted;
  } cases[] = {
      {"ZTQM", 103, "ZTQM", 899, true},
      {"ZTQM", 103, "ZTQM", 900, false},  // old bootloader, new image
      {"VORN", 103, "RADX", 900, false},
      {"ZTQM", 104, "ZTQM", 899, false},  // new bootloader, old image
      {"VORN", 104, "VORN", 0, false},
      {"ZTQM", 104, "ZTQM", 912, true},
      {"ZTQM", 104, "VORN", 900, true},
      {"VORN", 0, "ZTQM", 500, true},  // a bootloader never read counts as old
      {"ZTQM", 104, "RADX", 912, false},
      {"RADX", 0, "ZTRX", 303, false},
      {"RADX", 0, "ZTRX", 304, true},
      {"RADX", 500, "ZTRX", 65535, true},
      {"ZTRX", 0, "RADX", 304, false},  // one direction only
      {"RADX", 0, "RADX", 0, true},
      {"RADX", 0, "RADX", 65535, true},
      {"unk", 104, "RADX", 100, true},
      {"unk", 0, "ZTQM", 912, true},
      {"", 0, "ZTQM", 912, true},
      {"", 500, "", 0, true},
      {"ztqm", 104, "ZTQM", 912, false},  // family texts are case-sensitive
      {"ZTQM", 104, "ztqm", 912, false},
      {"ABCD", 0, "ZTQM", 912, false},
  };
  for (const auto& c : cases) {
    FirmwareVersion image, device, boot;
    image.Family = c.image;
    image.Number = c.number;
    device.Family = c.device;
    boot.Number = c.boot;
    EXPECT_EQ(IsCompatible(image, device, boot), c.accepted)
        << "device " << c.device << " boot " << c.boot << " image " << c.image << " " << c.number;
  }
}

}  // namespace
