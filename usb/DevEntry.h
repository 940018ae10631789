// The record of one attached tracker: what its library listed and what its identification read.
// Its identity (the serial text and the library that listed it) is fixed when it is made. The
// identification that makes a record is its only writer until it hands the record over; from
// then on everyone reads it, and the lists give it out const. The open device is not part of
// it: see usb/DevConnection.h.
#pragma once

#include <cstdint>
#include <string>

#include "DriverTable.h"
#include "firmware/FirmwareVersion.h"

struct DevEntry {
  // A device that `table`'s library listed; the record's driver is the table's. Whoever loaded
  // the library keeps the table alive as long as the record.
  DevEntry(const ListedDevice& listed, const DriverTable& table);
  // A device of a library that is not loaded here: listed and compared, never opened.
  DevEntry(std::string serialText, DriverKind driver);
  // The record holds no open device: whoever talks to the device opens a connection of its own
  // (usb/DevConnection.h).
  ~DevEntry();
  DevEntry(const DevEntry&) = delete;
  DevEntry& operator=(const DevEntry&) = delete;

  // ---- identity
  const std::string SerialText;    // as the library listed it; devices are opened and named by it
  const DriverKind Driver;         // the library that listed the device
  const DriverTable* const Table;  // its operations; null when that library is not loaded
  // What the maker's library opens a device by, beside its serial; FTDI's lists none
  // (kFtdiDevType).
  const uint16_t DevType;

  // ---- what the identification read
  uint32_t ProcessorId = 0;    // from READ_CPU_ID; 0 until read
  bool BootMode = false;       // the device answered as its bootloader
  bool NeedReconnect = false;  // the application accepted the restart into the bootloader
  FirmwareVersion FwVersion;
  FirmwareVersion BootVersion;
  // The version texts as the device sent them (8-bit, up to the first zero byte), beside the
  // parsed records whose display form shortens "1.05" to "1.5"; empty when not read.
  std::string FwVersionSent;
  std::string BootVersionSent;

  // The decimal value of the serial text, as the window's log prefix shows it; -1 when the text
  // is not a number.
  int32_t SerialNumber() const;
};

// Decimal value of a serial text, -1 when the text is not a number.
int32_t SerialFromText(const std::string& serialText);
