/*
 * Turns the loaded driver libraries into what the front ends report. It checks the FTDI library
 * first and then the maker's. A present library marks the station usable. A missing one is
 * recorded with its file, the loader's reason, the names it was sought under and the folders
 * searched.
 */
#include "DriverVerdict.h"

DriverVerdict JudgeDrivers(const DriverLibs& libs) {
  DriverVerdict verdict;
  for (const DriverKind kind : {dkFtdi, dkQm}) {
    const LoadedDriver& library = libs.Of(kind);
    if (library.Present()) {
      // One present library is enough, so Usable stays false only when both are missing.
      verdict.Usable = true;
    } else {
      MissingDriver missing;
      missing.Ftdi = kind == dkFtdi;
      missing.Broken = library.Broken();
      missing.File = library.File;
      missing.Reason = library.Reason;
      for (const std::string& name : library.Sought) {
        // Joins the names with " or " only between them: names a and b give "a or b", and a single
        // name gets no separator.
        missing.SoughtFiles += (missing.SoughtFiles.empty() ? "" : " or ") + name;
      }
      missing.SearchedFolders = library.SearchedFolders;
      verdict.Missing.push_back(std::move(missing));
    }
  }
  return verdict;
}

std::string SearchedFoldersText(const MissingDriver& library, const char* separator) {
  std::string text;
  for (const std::string& folder : library.SearchedFolders) {
    if (!text.empty()) text += separator;
    text += folder;
  }
  return text;
}
