// Texts of 8-bit bytes, as the front ends show them.
#pragma once

#include <QString>
#include <string>

// What a tracker or its library sent (serials, versions, answers): Windows-1251, the trackers'
// code page, with every control byte as '?'. The one rule for device texts, wherever they are
// shown, logged or reported.
QString FromDeviceText(const std::string& bytes);
std::string DeviceTextToUtf8(const std::string& bytes);

// Other 8-bit texts (an image header's version, a path or a text the operator gave): shown as
// UTF-8 when they are valid UTF-8, otherwise read as Windows-1251.
QString FromText8(const std::string& bytes);
// The same as UTF-8 bytes, for printf-style log formats.
std::string Text8ToUtf8(const std::string& bytes);
