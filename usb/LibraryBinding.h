// Opening a driver library by name and binding its entry points, keeping the dynamic loader's
// reason when a library is there but cannot be used. For the driver paths of usb/ only.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <string>
#include <type_traits>

#include "DriverLibs.h"

// The outcome of looking for one library.
struct ModuleOpen {
  void* Module = nullptr;  // null when nothing usable was found
  std::string File;        // the file opened or tried; empty when no file was found at all
  std::string Reason;      // why a file that exists did not load; empty otherwise
};

// The system's normal search first, then the executable's own directory, as Windows looks
// beside the program. The first file that opens decides; of files that exist but cannot be
// loaded, the first is remembered, and the search goes on.
ModuleOpen OpenLibraryByName(const char* const* fileNames, size_t count);
// Exactly this file or path.
ModuleOpen OpenLibraryFile(const std::string& fileName);
// The path the dynamic loader took the module from; empty when it cannot tell.
std::string ModuleFile(void* module);

// One entry point of a library. `Store` puts the resolved address into the API table. Entry
// points that the program never calls have no `Store` and are optional: some Linux builds of the
// vendor library lack FT_Rescan, and an absent function nobody calls harms nothing. `Optional`
// entry points are stored when present and called only then.
template <typename Api>
struct EntryPoint {
  const char* Name;
  void (*Store)(Api& api, void* address);
  bool Optional = false;
};

template <auto Member, typename Api>
void StoreEntry(Api& api, void* address) {
  using Pointer = std::remove_reference_t<decltype(api.*Member)>;
  api.*Member = reinterpret_cast<Pointer>(address);
}

// Resolves the entry points in table order into `api`. At the first required one that is
// missing, the module is unloaded, `opened` keeps its file and gets the loader's reason, and the
// result is false.
template <typename Api, size_t N>
bool BindLibrary(ModuleOpen& opened, const EntryPoint<Api> (&table)[N], Api& api) {
  if (opened.Module == nullptr) return false;
  for (const EntryPoint<Api>& entry : table) {
    dlerror();
    void* address = dlsym(opened.Module, entry.Name);
    if (address == nullptr) {
      if (entry.Store == nullptr || entry.Optional) continue;
      const char* error = dlerror();
      opened.Reason = error ? error : std::string("undefined symbol: ") + entry.Name;
      dlclose(opened.Module);
      opened.Module = nullptr;
      return false;
    }
    if (entry.Store) entry.Store(api, address);
  }
  return true;
}

// Looks for the library (exactly `fileName` when it is given, else the first of `fileNames`
// found), binds `table` and, when every required entry point is there, makes the driver with
// `make(module, api)`. The outcome keeps the file tried and the loader's reason either way.
template <typename Api, size_t Names, size_t N, typename Make>
LoadedDriver LoadDriverLibrary(const char* const (&fileNames)[Names], const std::string& fileName,
                               const EntryPoint<Api> (&table)[N], Make make) {
  ModuleOpen opened =
      fileName.empty() ? OpenLibraryByName(fileNames, Names) : OpenLibraryFile(fileName);
  Api api;
  LoadedDriver loaded;
  if (BindLibrary(opened, table, api)) loaded.Table = make(opened.Module, api);
  loaded.File = opened.File;
  loaded.Reason = opened.Reason;
  return loaded;
}
