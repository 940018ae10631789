// An open channel to one device: what its library needs to open it, and the handle while it is
// open. It belongs to whoever talks to the device (an identification, a flashing run), never to
// the device's record: the record's fields are written by the identification that makes it and
// then read only, so no field of it is written by two threads.
#pragma once

#include <cstdint>
#include <string>

struct DevEntry;
class DriverTable;

struct DevConnection {
  // The device by the text its library listed, through that library's table (null: the library
  // is not loaded, and every operation fails).
  DevConnection(std::string serialText, uint16_t devType, const DriverTable* table);
  // The device of a record, through the record's table.
  explicit DevConnection(const DevEntry& dev);
  // Closes the device when it is still open.
  ~DevConnection();
  DevConnection(const DevConnection&) = delete;
  DevConnection& operator=(const DevConnection&) = delete;

  const std::string SerialText;  // devices are opened by it
  const uint16_t DevType;        // the maker's library opens by type and serial
  const DriverTable* const Table;
  void* Handle = nullptr;  // the library's handle of the open device; null when closed
  // Why the last open failed, in the library's own words, when the library gives a reason
  // (libftdi1 does: no permission, held by another program); empty otherwise.
  std::string OpenFailure;
  // The status the library returned for the last failed open, named ("FT_OpenEx: 3
  // FT_DEVICE_NOT_OPENED"), where the library has no words of its own; empty otherwise.
  std::string OpenStatus;
  // A write on the open device failed in its library (not a time-out, not a refusal by the
  // device): its handle is dead, the device has most likely left the bus.
  bool Lost = false;
};
