#include "DriverLibs.h"

#include <mutex>
#include <vector>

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

struct InstalledDrivers {
  std::mutex Mutex;
  DriverLibs Current;
  // Every table ever installed: records made with one keep pointing at it.
  std::vector<std::shared_ptr<const DriverTable>> Kept;
};

InstalledDrivers& Installed() {
  static InstalledDrivers installed;
  return installed;
}

LoadedDriver LoadFtdiPath(const DriverOptions& options) {
  LoadedDriver first;
  bool tried = false;
  for (const FtdiPath& path : kFtdiPaths) {
    if (options.Ftdi != FtdiDriverChoice::Auto && options.Ftdi != path.Choice) continue;
    LoadedDriver loaded = path.Load(options, {});
    if (loaded.Present()) return loaded;
    // Nothing usable: the first path's account is the one to tell.
    if (!tried) first = std::move(loaded);
    tried = true;
  }
  return first;
}

}  // namespace

DriverLibs LoadDriverLibraries(const DriverOptions& options) {
  DriverLibs libs;
  libs.Ftdi = LoadFtdiPath(options);
  libs.Qm = LoadQmDriver();
  return libs;
}

void InstallDriver(DriverKind kind, const LoadedDriver& driver) {
  InstalledDrivers& installed = Installed();
  std::lock_guard<std::mutex> lock(installed.Mutex);
  (kind == dkFtdi ? installed.Current.Ftdi : installed.Current.Qm) = driver;
  if (driver.Table) installed.Kept.push_back(driver.Table);
}

void InstallDrivers(const DriverLibs& libs) {
  InstallDriver(dkFtdi, libs.Ftdi);
  InstallDriver(dkQm, libs.Qm);
}

const DriverTable* InstalledDriver(DriverKind kind) {
  InstalledDrivers& installed = Installed();
  std::lock_guard<std::mutex> lock(installed.Mutex);
  return installed.Current.Of(kind).Table.get();
}

DriverLibs LoadMissingDrivers(const DriverOptions& options) {
  DriverLibs current;
  {
    InstalledDrivers& installed = Installed();
    std::lock_guard<std::mutex> lock(installed.Mutex);
    current = installed.Current;
  }
  if (!current.Ftdi.Present()) {
    current.Ftdi = LoadFtdiPath(options);
    InstallDriver(dkFtdi, current.Ftdi);
  }
  if (!current.Qm.Present()) {
    current.Qm = LoadQmDriver();
    InstallDriver(dkQm, current.Qm);
  }
  return current;
}
