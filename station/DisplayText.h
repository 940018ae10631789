// Texts that come from devices and images: 8-bit bytes, normally plain ASCII. Shown as UTF-8
// when they are valid UTF-8, otherwise read as Windows-1251, the code page of the devices.
#pragma once

#include <QString>
#include <string>

QString FromText8(const std::string& bytes);
// The same as UTF-8 bytes, for printf-style log formats.
std::string Text8ToUtf8(const std::string& bytes);
