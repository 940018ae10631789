// Which firmware images suit which devices.
#pragma once

#include "firmware/FirmwareVersion.h"

// Pure function of the device's firmware family, its bootloader number and the image's family
// and number; the rule table lives in Compatibility.cpp.
bool IsCompatible(const FirmwareVersion& imageVersion, const FirmwareVersion& deviceFirmware,
                  const FirmwareVersion& deviceBootloader);
