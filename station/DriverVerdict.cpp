#include "DriverVerdict.h"

DriverVerdict JudgeDrivers(const DriverLibs& libs) {
  DriverVerdict verdict;
  for (const DriverKind kind : {dkFtdi, dkQm}) {
    const LoadedDriver& library = libs.Of(kind);
    if (library.Present()) {
      verdict.Usable = true;
    } else {
      verdict.Missing.push_back({kind, &library, library.Broken()});
    }
  }
  return verdict;
}

std::string SearchedFoldersText(const LoadedDriver& library, const char* separator) {
  std::string text;
  for (const std::string& folder : library.SearchedFolders) {
    if (!text.empty()) text += separator;
    text += folder;
  }
  return text;
}

std::string SoughtFilesText(const LoadedDriver& library) {
  std::string text;
  for (const std::string& name : library.Sought) text += (text.empty() ? "" : " or ") + name;
  return text;
}
