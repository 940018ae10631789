// C interface of the maker's USB library, libZTUSB.so. We define it; the loader and the
// emulated library both use this header. Functions return 0 for success. Handles are opaque
// pointer-sized values; 0 stands for no device.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t QM_STATUS;
typedef void* QM_HANDLE;

constexpr QM_STATUS QM_OK = 0;
constexpr QM_STATUS QM_ERROR = 1;
constexpr QM_STATUS QM_NOT_FOUND = 2;
constexpr QM_STATUS QM_INVALID_HANDLE = 3;
constexpr QM_STATUS QM_IO_ERROR = 4;

// Selector that lists every device type.
constexpr uint16_t QM_ALL_DEVICES = 0xFFFF;

// One list entry, packed back to back: 2 bytes not read by the loader, the device type
// (uint16, little-endian), the serial number as 8-bit text ending in a zero byte.
constexpr int QM_LIST_ENTRY_BYTES = 25;
constexpr int QM_LIST_ENTRY_TYPE_OFFSET = 2;
constexpr int QM_LIST_ENTRY_SERIAL_OFFSET = 4;
constexpr int QM_LIST_ENTRY_SERIAL_BYTES = 21;

// Without a buffer: *count becomes the number of devices. With a buffer of *count entries: fills
// at most *count entries and sets *count to the number filled.
typedef QM_STATUS (*PQM_GetListDevices)(uint16_t selector, void* buffer, int32_t* count);
typedef QM_STATUS (*PQM_OpenDevice)(uint16_t devType, const char* serial, QM_HANDLE* handle);
// Takes the address of the handle variable and zeroes it.
typedef QM_STATUS (*PQM_CloseDevice)(QM_HANDLE* handle);
// Waits up to the read time-out set with QM_SetTimeouts for the first byte, then returns what
// has arrived, at most `capacity` bytes.
typedef QM_STATUS (*PQM_ReadNotTimeOut)(QM_HANDLE handle, void* buffer, uint32_t capacity,
                                        uint32_t* bytesRead);
typedef QM_STATUS (*PQM_Write)(QM_HANDLE handle, const void* data, uint32_t length,
                               uint32_t* bytesWritten);
typedef QM_STATUS (*PQM_Purge)(QM_HANDLE handle);
typedef QM_STATUS (*PQM_SetTimeouts)(QM_HANDLE handle, uint32_t readTimeoutMs,
                                     uint32_t writeTimeoutMs);

}  // extern "C"
