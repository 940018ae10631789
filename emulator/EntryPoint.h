// Marks an entry point of an emulated driver library: exported under its plain C name, as the
// real library exports it (a Linux shared object's default visibility, a Windows DLL's export
// table). A DLL that exports anything this way exports nothing else.
#pragma once

#ifdef _WIN32
#define ZT_EXPORT extern "C" __declspec(dllexport)
#else
#define ZT_EXPORT extern "C" __attribute__((visibility("default")))
#endif
