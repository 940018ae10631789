#include "DriverLibs.h"

namespace {

// The FTDI paths in the order that "auto" tries them: the vendor's D2XX when it loads, else
// libftdi1.
struct FtdiPath {
  FtdiDriverChoice Choice;
  LoadedDriver (*Load)(const DriverOptions& options, const std::string& fileName);
};
const FtdiPath kFtdiPaths[] = {
    {FtdiDriverChoice::D2xx, LoadD2xxDriver},
    {FtdiDriverChoice::LibFtdi, LoadLibFtdiDriver},
};

LoadedDriver LoadFtdiPath(const DriverOptions& options) {
  LoadedDriver first;
  std::vector<std::string> sought;
  bool tried = false;
  for (const FtdiPath& path : kFtdiPaths) {
    if (options.Ftdi != FtdiDriverChoice::Auto && options.Ftdi != path.Choice) continue;
    LoadedDriver loaded = path.Load(options, {});
    if (loaded.Present()) return loaded;
    sought.insert(sought.end(), loaded.Sought.begin(), loaded.Sought.end());
    // Nothing usable: the first path's account is the one to tell, with every library sought.
    if (!tried) first = std::move(loaded);
    tried = true;
  }
  first.Sought = std::move(sought);
  return first;
}

}  // namespace

DriverLibs LoadDriverLibraries(const DriverOptions& options) {
  DriverLibs libs;
  libs.Ftdi = LoadFtdiPath(options);
  libs.Qm = LoadQmDriver();
  return libs;
}
