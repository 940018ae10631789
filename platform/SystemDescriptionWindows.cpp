#include <windows.h>

#include <string>

#include "SystemDescription.h"

namespace platform {
namespace {

// The version as the system itself counts it: GetVersionEx answers what the manifest names,
// not what runs. RtlGetVersion takes an OSVERSIONINFOW and returns an NTSTATUS (0: success).
using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW* info);
using WineVersion = const char* (*)();

FARPROC NtdllEntry(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
}

}  // namespace

SystemDescription DescribeSystem() {
  SystemDescription description;
  description.System = "Windows";
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (const auto get =
          reinterpret_cast<GetVersion>(reinterpret_cast<void*>(NtdllEntry("RtlGetVersion")));
      get != nullptr && get(&info) == 0) {
    description.Version = std::to_string(info.dwMajorVersion) + "." +
                          std::to_string(info.dwMinorVersion) + "." +
                          std::to_string(info.dwBuildNumber);
  }
  if (const auto wine =
          reinterpret_cast<WineVersion>(reinterpret_cast<void*>(NtdllEntry("wine_get_version")))) {
    description.Distribution = std::string("Wine ") + wine();
  }
  description.AnsiCodePage = GetACP();
  return description;
}

}  // namespace platform
