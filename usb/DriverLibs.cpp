#include "DriverLibs.h"

#include <mutex>
#include <vector>

namespace {

// The FTDI paths in the order that "auto" tries them: the vendor's D2XX when it loads, else
// libftdi1.
struct TFtdiPath {
  TFtdiDriverChoice Choice;
  TLoadedDriver (*Load)(const TDriverOptions& options, const std::string& fileName);
};
const TFtdiPath kFtdiPaths[] = {
    {TFtdiDriverChoice::D2xx, LoadD2xxDriver},
    {TFtdiDriverChoice::LibFtdi, LoadLibFtdiDriver},
};

struct TInstalled {
  std::mutex Mutex;
  TDriverLibs Current;
  // Every table ever installed: records made with one keep pointing at it.
  std::vector<std::shared_ptr<const TDriverTable>> Kept;
};

TInstalled& Installed() {
  static TInstalled installed;
  return installed;
}

TLoadedDriver LoadFtdiPath(const TDriverOptions& options) {
  TLoadedDriver first;
  bool tried = false;
  for (const TFtdiPath& path : kFtdiPaths) {
    if (options.Ftdi != TFtdiDriverChoice::Auto && options.Ftdi != path.Choice) continue;
    TLoadedDriver loaded = path.Load(options, {});
    if (loaded.Present()) return loaded;
    // Nothing usable: the first path's account is the one to tell.
    if (!tried) first = std::move(loaded);
    tried = true;
  }
  return first;
}

}  // namespace

TDriverLibs LoadDriverLibraries(const TDriverOptions& options) {
  TDriverLibs libs;
  libs.Ftdi = LoadFtdiPath(options);
  libs.Qm = LoadZtUsbDriver();
  return libs;
}

void InstallDriver(TDriverKind kind, const TLoadedDriver& driver) {
  TInstalled& installed = Installed();
  std::lock_guard<std::mutex> lock(installed.Mutex);
  (kind == dkFtdi ? installed.Current.Ftdi : installed.Current.Qm) = driver;
  if (driver.Table) installed.Kept.push_back(driver.Table);
}

void InstallDrivers(const TDriverLibs& libs) {
  InstallDriver(dkFtdi, libs.Ftdi);
  InstallDriver(dkQm, libs.Qm);
}

const TDriverTable* InstalledDriver(TDriverKind kind) {
  TInstalled& installed = Installed();
  std::lock_guard<std::mutex> lock(installed.Mutex);
  return installed.Current.Of(kind).Table.get();
}

TDriverLibs LoadMissingDrivers(const TDriverOptions& options) {
  TDriverLibs current;
  {
    TInstalled& installed = Installed();
    std::lock_guard<std::mutex> lock(installed.Mutex);
    current = installed.Current;
  }
  if (!current.Ftdi.Present()) {
    current.Ftdi = LoadFtdiPath(options);
    InstallDriver(dkFtdi, current.Ftdi);
  }
  if (!current.Qm.Present()) {
    current.Qm = LoadZtUsbDriver();
    InstallDriver(dkQm, current.Qm);
  }
  return current;
}
