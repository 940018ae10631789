// Opening a driver library by name and binding its entry points, keeping the dynamic loader's
// reason when a library is there but cannot be used. For the driver paths of usb/ only.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "DriverLibs.h"
#include "platform/DynamicLibrary.h"

// The outcome of looking for one library: the module, the file, the loader's reason.
using ModuleOpen = platform::LibraryOpen;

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
    std::string reason;
    void* address = platform::LibrarySymbol(opened.Module, entry.Name, reason);
    if (address == nullptr) {
      if (entry.Store == nullptr || entry.Optional) continue;
      opened.Reason = reason;
      platform::CloseLibrary(opened.Module);
      opened.Module = nullptr;
      return false;
    }
    if (entry.Store) entry.Store(api, address);
  }
  return true;
}

// Looks for the library (exactly `fileName` when it is given, else the first of this system's
// `fileNames` found), binds `table` and, when every required entry point is there, makes the
// driver with `make(module, api)`. The outcome keeps the file tried and the loader's reason
// either way.
template <typename Api, size_t N, typename Make>
LoadedDriver LoadDriverLibrary(const platform::LibraryFileNames& fileNames,
                               const std::string& fileName, const EntryPoint<Api> (&table)[N],
                               Make make) {
  ModuleOpen opened = fileName.empty()
                          ? platform::OpenLibraryByName(platform::NamesOnThisSystem(fileNames))
                          : platform::OpenLibraryFile(fileName);
  Api api;
  LoadedDriver loaded;
  if (BindLibrary(opened, table, api)) loaded.Table = make(opened.Module, api);
  loaded.File = opened.File;
  loaded.Reason = opened.Reason;
  loaded.SearchedFolders = opened.SearchedFolders;
  const auto names = platform::NamesOnThisSystem(fileNames);
  if (!fileName.empty()) {
    loaded.Sought.push_back(fileName);
  } else if (!names.empty()) {
    loaded.Sought.push_back(names.front());
  }
  return loaded;
}
