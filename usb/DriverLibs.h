// The two driver libraries, loaded by name at run time and never linked.
#pragma once

#include "Ftd2xxApi.h"
#include "ZtUsbApi.h"

// Bound entry points of libftd2xx.so. Only the ones the program calls are required.
struct TFtdiApi {
  PFT_Close FT_Close = nullptr;
  PFT_ResetDevice FT_ResetDevice = nullptr;
  PFT_Read FT_Read = nullptr;
  PFT_Write FT_Write = nullptr;
  PFT_SetTimeouts FT_SetTimeouts = nullptr;
  PFT_GetStatus FT_GetStatus = nullptr;
  PFT_CreateDeviceInfoList FT_CreateDeviceInfoList = nullptr;
  PFT_GetDeviceInfoList FT_GetDeviceInfoList = nullptr;
  PFT_OpenEx FT_OpenEx = nullptr;
};

// Bound entry points of libZTUSB.so.
struct TQmApi {
  PQM_GetListDevices QM_GetListDevices = nullptr;
  PQM_OpenDevice QM_OpenDevice = nullptr;
  PQM_CloseDevice QM_CloseDevice = nullptr;
  PQM_ReadNotTimeOut QM_ReadNotTimeOut = nullptr;
  PQM_Write QM_Write = nullptr;
  PQM_SetTimeouts QM_SetTimeouts = nullptr;
};

// Module handles, process-wide; null while the library is missing. Set by the main window from
// LoadFtdiLibrary/LoadQmLibrary, once.
extern void* FtdiLib;
extern void* QmLib;
extern TFtdiApi FtdiApi;
extern TQmApi QmApi;

// Load libftd2xx.so (then libftd2xx.so.1) through the normal search and the executable's
// directory, and bind the entry points in order; null when the file or a required entry point
// is missing (the library is unloaded again). Fills FtdiApi on success only.
void* LoadFtdiLibrary();
// The same for libZTUSB.so; fills QmApi.
void* LoadQmLibrary();

// The same from one given file name or path (tests use it for broken libraries). Does not touch
// the process-wide handles or API tables unless `bind` is true.
void* LoadFtdiLibraryFrom(const char* fileName, bool bind);
void* LoadQmLibraryFrom(const char* fileName, bool bind);
