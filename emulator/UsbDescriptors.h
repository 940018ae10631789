// The USB descriptors of an FT232R as the tracker's chip presents them: vendor 0403, product
// 6001, release 6.00 (which tells libftdi1 it is an R-type chip with 64-byte packets), one
// configuration with one vendor-specific interface and two bulk endpoints, 0x81 in and 0x02 out.
// Internal to the emulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ztemu::usb {

constexpr uint16_t kFtdiVendor = 0x0403;
constexpr uint16_t kFt232rProduct = 0x6001;
constexpr uint16_t kFt232rRelease = 0x0600;  // bcdDevice
constexpr uint8_t kBulkInEndpoint = 0x81;
constexpr uint8_t kBulkOutEndpoint = 0x02;
constexpr uint16_t kMaxPacketBytes = 64;  // both bulk endpoints, full speed
constexpr uint8_t kConfigurationValue = 1;
constexpr char kManufacturer[] = "FTDI";

// String descriptor indexes.
enum StringIndex : uint8_t {
  kLanguages = 0,
  kManufacturerString = 1,
  kProductString = 2,
  kSerialString = 3
};

// The device descriptor (18 bytes).
std::vector<uint8_t> DeviceDescriptor();
// The configuration descriptor with its interface and endpoints (32 bytes).
std::vector<uint8_t> ConfigurationDescriptor();
// Both, as the kernel shows them in sysfs `descriptors`.
std::vector<uint8_t> SysfsDescriptors();
// A string descriptor: index 0 the language list (US English), else the text as UTF-16LE, at
// most 126 characters (text that is not UTF-8 taken as Latin-1). nullopt for an index the chip
// has no string for.
std::optional<std::vector<uint8_t>> StringDescriptor(uint8_t index, const std::string& product,
                                                     const std::string& serial);
// UTF-8 text as UTF-16 code units; nullopt when it is not UTF-8.
std::optional<std::u16string> Utf16(const std::string& text);

}  // namespace ztemu::usb
