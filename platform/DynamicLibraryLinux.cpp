/*
 * Finds, opens and queries shared libraries on Linux through dlopen, dlsym and dlinfo.
 * OpenLibraryByName makes two passes over the names: first through the dynamic loader's own
 * search, then as files in the program's folder. It returns at the first module that loads. A name
 * the loader cannot find is skipped quietly, while a file that exists but is refused goes through
 * Remember, so a failed search still reports the first such file and its reason.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Where the loader's search by name would find `name` first among the directories of
// LD_LIBRARY_PATH; empty when it is in none of them.
std::string FoundOnLibraryPath(const char* name) {
  // Entries are split at ':' and empty ones are skipped. Example: "/a::/b" tries /a and then /b.
  const char* path = std::getenv("LD_LIBRARY_PATH");
  if (path == nullptr) return {};
  std::string dirs(path);
  size_t start = 0;
  // The <= lets the last entry, which has no ':' after it, be taken. start then passes the size
  // and ends the loop.
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && IsFile(dir + "/" + name)) return dir + "/" + name;
    start = end + 1;
  }
  return {};
}

// A search by name that found no file at all reports just that, naming the file it was given.
bool NotFoundByName(const std::string& error, const char* name) {
  const std::string prefix = std::string(name) + ": cannot open shared object file";
  // This is compared as a prefix because the loader appends the system's reason after it.
  return error.compare(0, prefix.size(), prefix) == 0;
}

void* Open(const std::string& fileName, std::string& error) {
  // Clearing any earlier message means the one read below belongs to this dlopen. RTLD_NOW makes
  // unresolved symbols fail here rather than at a later call.
  dlerror();
  void* module = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* text = dlerror();
    error = text ? text : "dlopen failed";
  }
  return module;
}

void Remember(LibraryOpen& firstBroken, const std::string& file, const std::string& reason) {
  // Only the first refused file is kept, and later ones never overwrite it.
  if (!firstBroken.Reason.empty()) return;
  firstBroken.File = file;
  firstBroken.Reason = reason;
}

}  // namespace

std::span<const char* const> NamesOnThisSystem(const LibraryFileNames& names) {
  return names.Linux;
}

std::string ProgramDirectory() {
  char path[PATH_MAX];
  // readlink adds no terminator, so the returned count sets the string's length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string LibraryModuleFile(void* module) {
  const link_map* map = nullptr;
  if (module == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr) {
    return {};
  }
  return map->l_name;
}

void* LibrarySymbol(void* module, const char* name, std::string& reason) {
  dlerror();
  void* address = dlsym(module, name);
  if (address == nullptr) {
    const char* error = dlerror();
    // dlsym can return null with no error text, so a reason is built from the name.
    reason = error ? error : std::string("undefined symbol: ") + name;
  }
  return address;
}

void CloseLibrary(void* module) {
  if (module != nullptr) dlclose(module);
}

void RestrictLibrarySearchToTrustedFolders() {}

LibraryOpen OpenLibraryFile(const std::string& path) {
  LibraryOpen result;
  std::string error;
  result.Module = Open(path, error);
  if (result.Module != nullptr) {
    result.File = LibraryModuleFile(result.Module);
    if (result.File.empty()) result.File = path;
  } else if (IsFile(path)) {
    result.File = path;
    result.Reason = error;
  }
  return result;
}

LibraryOpen OpenLibraryByName(std::span<const char* const> fileNames) {
  LibraryOpen broken;
  for (const char* name : fileNames) {
    std::string error;
    if (void* module = Open(name, error))
      return LibraryOpen{module, LibraryModuleFile(module), {}, {}};
    // The loader found no file of this name anywhere it looked, so the next name is tried with
    // nothing remembered.
    if (NotFoundByName(error, name)) continue;
    // Found but refused: the loader names the file only for some reasons (a wrong class names
    // it, a missing dependency names the dependency).
    std::string file = FoundOnLibraryPath(name);
    if (file.empty()) file = name;
    Remember(broken, file, error);
  }
  // The second pass only tries files that exist in the program's folder, so no not-found text
  // reaches Remember.
  const std::string dir = ProgramDirectory();
  if (!dir.empty()) {
    for (const char* name : fileNames) {
      const std::string path = dir + "/" + name;
      if (!IsFile(path)) continue;
      std::string error;
      if (void* module = Open(path, error)) {
        return LibraryOpen{module, LibraryModuleFile(module), {}, {}};
      }
      Remember(broken, path, error);
    }
  }
  // Module is null here. File and Reason belong to the first refused file, or are empty when none
  // existed.
  return broken;
}

std::vector<std::string> LibrarySearchFolders() {
  std::vector<std::string> folders;
  // The loader's own search list for the program: LD_LIBRARY_PATH, its run path, the system's
  // folders, as a search by name from the program walks them.
  if (void* self = dlopen(nullptr, RTLD_LAZY)) {
    Dl_serinfo size{};
    // The first call fills in the buffer size and the entry count. The header is copied into the
    // buffer before the second call so dlinfo receives both.
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
      std::vector<char> buffer(size.dls_size);
      auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
      *info = size;
      if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 &&
          dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned i = 0; i < info->dls_cnt; ++i) {
          std::string folder = info->dls_serpath[i].dls_name;
          while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
          if (!folder.empty()) folders.push_back(folder);
        }
      }
    }
    dlclose(self);
  }
  const std::string own = ProgramDirectory();
  if (!own.empty()) folders.push_back(own);
  // Removes repeats and keeps each folder at its first position, e.g. when the program's folder is
  // also on LD_LIBRARY_PATH.
  std::vector<std::string> once;
  for (const std::string& folder : folders) {
    if (std::find(once.begin(), once.end(), folder) == once.end()) once.push_back(folder);
  }
  return once;
}

std::string SystemLibraryFolder() {
  return {};
}

}  // namespace platform
