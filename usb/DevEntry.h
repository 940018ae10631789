// The record of one attached tracker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "firmware/FirmwareVersion.h"

class TDEZezazoDevGroup;
class TWriteThread;

enum TDriverKind : int32_t { dkFtdi = 0, dkQm = 1 };

constexpr uint16_t kFtdiDevType = 0xFFFF;  // DevType of records of the FTDI library

struct TDevEntry {
  int32_t Serial;              // identity: decimal value of the serial text, -1 if not a number
  uint16_t DevType;            // maker's library device type; 0xFFFF for FTDI records
  uint32_t ProcessorId = 0;    // from READ_CPU_ID; 0 until read
  bool BootMode = false;       // the device answered as its bootloader
  bool NeedReconnect = false;  // the application accepted the restart into the bootloader
  // Set by the scan thread under DevListLock; read by the main thread, also outside the lock.
  std::atomic<bool> Disconnected{false};
  TDEZezazoDevGroup* Panel = nullptr;  // owned; created when the record enters DevList
  // The running flash thread, not owned. Written on the main thread under DevListLock, read by
  // the scan thread under the lock.
  std::atomic<TWriteThread*> WriteThread{nullptr};
  TFirmwareVersion FwVersion;
  TFirmwareVersion BootVersion;
  int32_t Driver;               // TDriverKind: 0 is FTDI, every other value the maker's library
  void* FtHandle = nullptr;     // open FTDI handle, null when closed
  void* QmHandle = nullptr;     // open maker's-library handle, null when closed

  TDevEntry(const std::string& serialText, uint16_t devType, int32_t driver);
  // Destroys the panel when there is one. Neither closes the device nor touches WriteThread.
  ~TDevEntry();
  TDevEntry(const TDevEntry&) = delete;
  TDevEntry& operator=(const TDevEntry&) = delete;
};

// Decimal value of a serial text, -1 when the text is not a number.
int32_t SerialFromText(const std::string& serialText);
