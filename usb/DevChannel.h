// The device channel: open, write, read and close a device through whichever library reaches
// it. No state of its own: the open handle lives in the record. Never throws, logs or retries.
#pragma once

#include <cstdint>

#include "DevEntry.h"

constexpr uint32_t kWritePieceBytes = 64;
constexpr uint32_t kWritePiecePauseMs = 1;
constexpr uint32_t kFtdiReadTimeoutMs = 1000;   // FT_SetTimeouts at opening
constexpr uint32_t kFtdiWriteTimeoutMs = 200;
constexpr uint32_t kQmReadTimeoutMs = 500;      // QM_SetTimeouts at opening
constexpr uint32_t kQmWriteTimeoutMs = 200;
constexpr uint32_t kFtdiPollPauseMs = 1;        // receive-queue poll interval of FtRead

bool DevOpen(TDevEntry& dev);
void DevClose(TDevEntry& dev);
bool DevWrite(TDevEntry& dev, const uint8_t* data, uint32_t length);
bool DevWritePiece(TDevEntry& dev, const uint8_t* data, uint32_t length, uint32_t& written);
// Bytes placed in the buffer; 0 when nothing arrived or anything failed. Never more than
// `capacity`, whatever the library reports.
int DevRead(TDevEntry& dev, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs);

bool FtOpen(TDevEntry& dev);
bool QmOpen(TDevEntry& dev);
void FtClose(TDevEntry& dev);
void QmClose(TDevEntry& dev);
bool FtWritePiece(TDevEntry& dev, const uint8_t* data, uint32_t length, uint32_t& written);
bool QmWritePiece(TDevEntry& dev, const uint8_t* data, uint32_t length, uint32_t& written);
int FtRead(TDevEntry& dev, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs);
int QmRead(TDevEntry& dev, uint8_t* buffer, uint32_t capacity);
