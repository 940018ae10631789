// The record of one attached tracker: what its library listed and what its identification read.
// The identification that makes a record is its only writer until it hands the record over; from
// then on the poller's thread owns it (Disconnected is the one field it changes), and everyone
// else reads it. The open device is not part of it: see usb/DevConnection.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DriverTable.h"
#include "firmware/FirmwareVersion.h"

struct DevEntry {
  int32_t Serial;              // identity: decimal value of the serial text, -1 if not a number
  std::string SerialText;      // the serial as the library listed it; devices are opened by it
  uint16_t DevType;            // maker's library device type; 0xFFFF for FTDI records
  uint32_t ProcessorId = 0;    // from READ_CPU_ID; 0 until read
  bool BootMode = false;       // the device answered as its bootloader
  bool NeedReconnect = false;  // the application accepted the restart into the bootloader
  // A scan found the device gone; set and read by the poller's thread only.
  bool Disconnected = false;
  FirmwareVersion FwVersion;
  FirmwareVersion BootVersion;
  // The version texts as the device sent them (8-bit, up to the first zero byte), beside the
  // parsed records whose display form shortens "1.05" to "1.5"; empty when not read.
  std::string FwVersionSent;
  std::string BootVersionSent;
  DriverKind Driver;         // the library that listed the device
  const DriverTable* Table;  // its operations; null when that library is not loaded

  // `table` is the operations of the library that listed the device (null: none); whoever loaded
  // the library keeps it alive as long as the record.
  DevEntry(const std::string& serialText, uint16_t devType, DriverKind driver,
           const DriverTable* table);
  // The record holds no open device: whoever talks to the device opens a connection of its own
  // (usb/DevConnection.h).
  ~DevEntry();
  DevEntry(const DevEntry&) = delete;
  DevEntry& operator=(const DevEntry&) = delete;
};

// Decimal value of a serial text, -1 when the text is not a number.
int32_t SerialFromText(const std::string& serialText);
