/*
 * Builds the FT232R's descriptors as byte vectors. The 18-byte device descriptor and the 32-byte
 * configuration block are joined for sysfs. StringDescriptor answers the string indexes the device
 * descriptor names, converting the product and serial to UTF-16LE through Utf16 and cutting them
 * to what a one-byte length allows.
 */
#include "emulator/UsbDescriptors.h"

namespace ztemu::usb {

namespace {

constexpr uint8_t kDeviceType = 1;
constexpr uint8_t kConfigurationType = 2;
constexpr uint8_t kStringType = 3;
constexpr uint8_t kInterfaceType = 4;
constexpr uint8_t kEndpointType = 5;
constexpr uint8_t kBulk = 2;
constexpr uint8_t kVendorSpecific = 0xFF;
constexpr uint16_t kUsb20 = 0x0200;
constexpr uint8_t kControlPacketBytes = 8;
constexpr uint8_t kBusPoweredRemoteWakeup = 0xA0;
constexpr uint8_t kMaxPower90mA = 45;  // in units of 2 mA
constexpr uint16_t kUsEnglish = 0x0409;
constexpr size_t kStringMaxChars = 126;  // a descriptor's length is one byte

void Le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

std::vector<uint8_t> DeviceDescriptor() {
  std::vector<uint8_t> d = {18, kDeviceType};
  Le16(d, kUsb20);
  d.insert(d.end(), {0, 0, 0, kControlPacketBytes});  // class in the interface
  Le16(d, kFtdiVendor);
  Le16(d, kFt232rProduct);
  Le16(d, kFt232rRelease);
  d.insert(d.end(), {kManufacturerString, kProductString, kSerialString, 1});
  return d;
}

std::vector<uint8_t> ConfigurationDescriptor() {
  // Total length 32 = 9 configuration + 9 interface + 2 × 7 endpoint bytes, followed by one
  // interface, configuration value 1 and no configuration string.
  std::vector<uint8_t> c = {9, kConfigurationType,      32,           0, 1, kConfigurationValue,
                            0, kBusPoweredRemoteWakeup, kMaxPower90mA};
  // The FT232R names its one interface with the product string.
  c.insert(c.end(), {9, kInterfaceType, 0, 0, 2, kVendorSpecific, kVendorSpecific, kVendorSpecific,
                     kProductString});
  for (const uint8_t endpoint : {kBulkInEndpoint, kBulkOutEndpoint}) {
    // Each endpoint is length 7, type, address, bulk, the 64-byte packet size as two bytes, and
    // polling interval 0.
    c.insert(c.end(), {7, kEndpointType, endpoint, kBulk});
    Le16(c, kMaxPacketBytes);
    c.push_back(0);
  }
  return c;
}

std::vector<uint8_t> SysfsDescriptors() {
  std::vector<uint8_t> all = DeviceDescriptor();
  const std::vector<uint8_t> config = ConfigurationDescriptor();
  all.insert(all.end(), config.begin(), config.end());
  return all;
}

std::optional<std::u16string> Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    // The lead byte sets the count of continuation bytes and keeps its payload bits: C3 A9 gives
    // (3 << 6) | 0x29 = 0xE9.
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      // A stray continuation byte, or a lead byte from F8 up, is not UTF-8.
      return std::nullopt;
    }
    // Rejects a sequence cut short by the string's end: its last continuation byte must sit at an
    // index below the size.
    if (extra > 0 && i + extra >= text.size()) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    // A code point past 0xFFFF becomes a surrogate pair: U+1F600 gives 0xF600, then 0xD800 + 0x3D
    // and 0xDC00 + 0x200.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> StringDescriptor(uint8_t index, const std::string& product,
                                                     const std::string& serial) {
  std::vector<uint8_t> d = {0, kStringType};
  if (index == kLanguages) {
    Le16(d, kUsEnglish);
  } else {
    const std::string* text = nullptr;
    // A local string, so that text can point at the manufacturer the same way it points at the
    // arguments.
    const std::string manufacturer = kManufacturer;
    switch (index) {
      case kManufacturerString:
        text = &manufacturer;
        break;
      case kProductString:
        text = &product;
        break;
      case kSerialString:
        text = &serial;
        break;
      default:
        return std::nullopt;
    }
    // Text that is not UTF-8 is taken byte by byte (Latin-1).
    std::u16string units;
    if (const auto utf16 = Utf16(*text)) {
      units = *utf16;
    } else {
      for (const char c : *text) units.push_back(static_cast<uint8_t>(c));
    }
    // 126 units keep the total at 2 + 252 = 254 bytes, within the length byte; longer text is cut.
    for (size_t i = 0; i < units.size() && i < kStringMaxChars; ++i) Le16(d, units[i]);
  }
  // The length is filled in last; the language list comes to 4 bytes.
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

}  // namespace ztemu::usb
