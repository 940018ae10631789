#include "DriverLibs.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <type_traits>

void* FtdiLib = nullptr;
void* QmLib = nullptr;
TFtdiApi FtdiApi;
TQmApi QmApi;

namespace {

// One entry point of a library. `Store` puts the resolved address into the API table; entry
// points that the program never calls have none and are optional: some Linux builds of the
// vendor library lack FT_Rescan, and an absent function nobody calls harms nothing.
template <typename Api>
struct TEntryPoint {
  const char* Name;
  void (*Store)(Api& api, void* address);
};

template <auto Member, typename Api>
void StoreEntry(Api& api, void* address) {
  using Pointer = std::remove_reference_t<decltype(api.*Member)>;
  api.*Member = reinterpret_cast<Pointer>(address);
}

// Bound in the vendor's documented order.
const TEntryPoint<TFtdiApi> kFtdiEntryPoints[] = {
    {"FT_ListDevices", nullptr},
    {"FT_Open", nullptr},
    {"FT_Close", StoreEntry<&TFtdiApi::FT_Close>},
    {"FT_ResetDevice", StoreEntry<&TFtdiApi::FT_ResetDevice>},
    {"FT_Purge", nullptr},
    {"FT_Read", StoreEntry<&TFtdiApi::FT_Read>},
    {"FT_Write", StoreEntry<&TFtdiApi::FT_Write>},
    {"FT_SetDivisor", nullptr},
    {"FT_SetTimeouts", StoreEntry<&TFtdiApi::FT_SetTimeouts>},
    {"FT_SetBaudRate", nullptr},
    {"FT_GetDeviceInfo", nullptr},
    {"FT_GetStatus", StoreEntry<&TFtdiApi::FT_GetStatus>},
    {"FT_GetQueueStatus", nullptr},
    {"FT_SetRts", nullptr},
    {"FT_SetDataCharacteristics", nullptr},
    {"FT_SetFlowControl", nullptr},
    {"FT_SetLatencyTimer", nullptr},
    {"FT_CreateDeviceInfoList", StoreEntry<&TFtdiApi::FT_CreateDeviceInfoList>},
    {"FT_GetDeviceInfoList", StoreEntry<&TFtdiApi::FT_GetDeviceInfoList>},
    {"FT_OpenEx", StoreEntry<&TFtdiApi::FT_OpenEx>},
    {"FT_Rescan", nullptr},
};

const TEntryPoint<TQmApi> kQmEntryPoints[] = {
    {"QM_GetListDevices", StoreEntry<&TQmApi::QM_GetListDevices>},
    {"QM_OpenDevice", StoreEntry<&TQmApi::QM_OpenDevice>},
    {"QM_CloseDevice", StoreEntry<&TQmApi::QM_CloseDevice>},
    {"QM_ReadNotTimeOut", StoreEntry<&TQmApi::QM_ReadNotTimeOut>},
    {"QM_Write", StoreEntry<&TQmApi::QM_Write>},
    {"QM_Purge", nullptr},
    {"QM_SetTimeouts", StoreEntry<&TQmApi::QM_SetTimeouts>},
};

const char* const kFtdiFileNames[] = {"libftd2xx.so", "libftd2xx.so.1"};
const char* const kQmFileNames[] = {"libZTUSB.so"};

// Resolves the entry points in table order; at the first required one that is missing the
// library is unloaded and the result is null. `target` is filled only when all went well.
template <typename Api, size_t N>
void* BindLibrary(void* module, const TEntryPoint<Api> (&table)[N], Api* target) {
  if (!module) return nullptr;
  Api api;
  for (const TEntryPoint<Api>& entry : table) {
    dlerror();
    void* address = dlsym(module, entry.Name);
    if (!address) {
      if (!entry.Store) continue;
      dlclose(module);
      return nullptr;
    }
    if (entry.Store) entry.Store(api, address);
  }
  if (target) *target = api;
  return module;
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

void* OpenModule(const std::string& fileName) {
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The system's normal search first, then the executable's own directory, as Windows looks
// beside the program. The first file that opens decides: a library that lacks an entry point
// is not replaced by another copy.
template <size_t N>
void* OpenByName(const char* const (&fileNames)[N]) {
  for (const char* name : fileNames) {
    if (void* module = OpenModule(name)) return module;
  }
  const std::string dir = ExecutableDirectory();
  if (dir.empty()) return nullptr;
  for (const char* name : fileNames) {
    if (void* module = OpenModule(dir + "/" + name)) return module;
  }
  return nullptr;
}

}  // namespace

void* LoadFtdiLibrary() {
  return BindLibrary(OpenByName(kFtdiFileNames), kFtdiEntryPoints, &FtdiApi);
}

void* LoadQmLibrary() {
  return BindLibrary(OpenByName(kQmFileNames), kQmEntryPoints, &QmApi);
}

void* LoadFtdiLibraryFrom(const char* fileName, bool bind) {
  if (!fileName) return nullptr;
  return BindLibrary(OpenModule(fileName), kFtdiEntryPoints, bind ? &FtdiApi : nullptr);
}

void* LoadQmLibraryFrom(const char* fileName, bool bind) {
  if (!fileName) return nullptr;
  return BindLibrary(OpenModule(fileName), kQmEntryPoints, bind ? &QmApi : nullptr);
}
