// The device channel: open, write, read and close a device through the table of the library
// that listed it. No state of its own: the open handle lives in the connection
// (usb/DevConnection.h) of whoever talks to the device. Never throws, logs or retries.
#pragma once

#include <cstdint>

#include "DevConnection.h"

constexpr uint32_t kWritePieceBytes = 64;
constexpr uint32_t kWritePiecePauseMs = 1;
constexpr uint32_t kFtdiReadTimeoutMs = 1000;  // FT_SetTimeouts at opening
constexpr uint32_t kFtdiWriteTimeoutMs = 200;
constexpr uint32_t kQmReadTimeoutMs = 500;  // QM_SetTimeouts at opening
constexpr uint32_t kQmWriteTimeoutMs = 200;
constexpr uint32_t kFtdiPollPauseMs = 1;  // receive-queue poll interval of an FTDI read

// The line that callers of a failed DevOpen log when the library told why
// (DevConnection::OpenFailure), so that a user without the udev rule learns what is wrong.
constexpr char kOpenFailureFormat[] = "Библиотека FTDI не открыла прибор: %s";

bool DevOpen(DevConnection& dev);
void DevClose(DevConnection& dev);
bool DevWrite(DevConnection& dev, const uint8_t* data, uint32_t length);
bool DevWritePiece(DevConnection& dev, const uint8_t* data, uint32_t length, uint32_t& written);
// Bytes placed in the buffer; 0 when nothing arrived or anything failed. Never more than
// `capacity`, whatever the library reports. A `timeoutMs` above 0 is lengthened by the time the
// device's chip may hold an answer (DriverTable::AnswerHoldMs).
int DevRead(DevConnection& dev, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs);
// The device's library hands over each answer whole, as one transfer (DriverTable::WholeTransfers).
bool DevReadsWholeTransfers(const DevConnection& dev);
