// Our own declarations of the FTDI D2XX interface as its Linux build publishes it: DWORD and
// ULONG are 32-bit, handles pointer-sized, plain C calling convention. Shared by the loader and
// the emulated library.
#pragma once

#include <cstdint>

extern "C" {

typedef uint32_t FT_STATUS;
typedef void* FT_HANDLE;
typedef uint32_t FT_DWORD;
typedef uint32_t FT_ULONG;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_OTHER_ERROR = 18;

constexpr FT_DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;

// Flags of a device-list node: the device is open, in this process or another.
constexpr FT_ULONG FT_FLAGS_OPENED = 1;

// Device-list node: four 32-bit fields, serial char[16], description char[64], handle.
struct FT_DEVICE_LIST_INFO_NODE {
  FT_ULONG Flags;
  FT_ULONG Type;
  FT_ULONG ID;
  FT_DWORD LocId;
  char SerialNumber[16];
  char Description[64];
  FT_HANDLE ftHandle;
};
static_assert(sizeof(FT_DEVICE_LIST_INFO_NODE) == 104, "vendor list node is 104 bytes on Linux");

// Entry points, in the order the loader binds them.
typedef FT_STATUS (*PFT_ListDevices)(void* arg1, void* arg2, FT_DWORD flags);
typedef FT_STATUS (*PFT_Open)(int deviceNumber, FT_HANDLE* handle);
typedef FT_STATUS (*PFT_Close)(FT_HANDLE handle);
typedef FT_STATUS (*PFT_ResetDevice)(FT_HANDLE handle);
typedef FT_STATUS (*PFT_Purge)(FT_HANDLE handle, FT_ULONG mask);
typedef FT_STATUS (*PFT_Read)(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                              FT_DWORD* bytesReturned);
typedef FT_STATUS (*PFT_Write)(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                               FT_DWORD* bytesWritten);
typedef FT_STATUS (*PFT_SetDivisor)(FT_HANDLE handle, uint16_t divisor);
typedef FT_STATUS (*PFT_SetTimeouts)(FT_HANDLE handle, FT_ULONG readTimeoutMs,
                                     FT_ULONG writeTimeoutMs);
typedef FT_STATUS (*PFT_SetBaudRate)(FT_HANDLE handle, FT_ULONG baudRate);
typedef FT_STATUS (*PFT_GetDeviceInfo)(FT_HANDLE handle, FT_ULONG* type, FT_DWORD* id,
                                       char* serialNumber, char* description, void* dummy);
typedef FT_STATUS (*PFT_GetStatus)(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                                   FT_DWORD* eventDWord);
typedef FT_STATUS (*PFT_GetQueueStatus)(FT_HANDLE handle, FT_DWORD* rxBytes);
typedef FT_STATUS (*PFT_SetRts)(FT_HANDLE handle);
typedef FT_STATUS (*PFT_SetDataCharacteristics)(FT_HANDLE handle, uint8_t wordLength,
                                                uint8_t stopBits, uint8_t parity);
typedef FT_STATUS (*PFT_SetFlowControl)(FT_HANDLE handle, uint16_t flowControl, uint8_t xon,
                                        uint8_t xoff);
typedef FT_STATUS (*PFT_SetLatencyTimer)(FT_HANDLE handle, uint8_t latencyMs);
typedef FT_STATUS (*PFT_CreateDeviceInfoList)(FT_DWORD* numDevs);
typedef FT_STATUS (*PFT_GetDeviceInfoList)(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs);
typedef FT_STATUS (*PFT_OpenEx)(void* arg1, FT_DWORD flags, FT_HANDLE* handle);
typedef FT_STATUS (*PFT_Rescan)(void);
// Further entry points the loader binds when they are there.
typedef FT_STATUS (*PFT_GetLatencyTimer)(FT_HANDLE handle, uint8_t* latencyMs);
// The version as three bytes, 0x00MMmmbb: 0x00010427 is 1.04.27.
typedef FT_STATUS (*PFT_GetLibraryVersion)(FT_DWORD* version);

}  // extern "C"
