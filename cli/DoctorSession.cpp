#include "DoctorSession.h"

#include <memory>
#include <optional>
#include <vector>

#include "CliFrontEnd.h"
#include "DoctorGather.h"
#include "DoctorJudge.h"
#include "platform/SystemDescription.h"
#include "station/InstanceLock.h"

namespace {

// What the checks share: the libraries as the station would load them, and the one look at the
// trackers (with the lock as it was found then). Each is found when a check first asks.
class DoctorRun {
 public:
  explicit DoctorRun(const CliOptions& options)
      : Options(options),
        StationDrivers(StationDriverSettings(options).Options),
        Windows(platform::DescribeSystem().System == "Windows") {}

  const LibrariesFacts& Libraries() {
    if (!libraries_) libraries_ = GatherLibraries(StationDrivers, Windows, drivers_);
    return *libraries_;
  }
  const DriverLibs& Drivers() {
    Libraries();
    return drivers_;
  }
  // Takes the loader's lock, looks at the trackers, and lets the lock go again; when the lock
  // cannot be had, the trackers are left alone.
  const TrackerFacts& Trackers() {
    if (trackers_) return *trackers_;
    const DriverLibs& drivers = Drivers();
    auto lock = std::make_unique<InstanceLock>();
    const InstanceLock::AcquireResult taken = lock->Acquire();
    LockFacts found;
    found.Path = lock->LockFilePath().toStdString();
    switch (taken) {
      case InstanceLock::AcquireResult::Taken:
        found.Lock = LockFacts::State::Free;
        break;
      case InstanceLock::AcquireResult::HeldByAnother:
        found.Lock = LockFacts::State::HeldByAnother;
        found.Holder = lock->Holder().toStdString();
        found.HolderPid = lock->HolderPid();
        break;
      case InstanceLock::AcquireResult::Failed:
        found.Lock = LockFacts::State::Failed;
        found.Reason = lock->FailureReason().toStdString();
        break;
    }
    lock_ = found;
    if (taken == InstanceLock::AcquireResult::Taken) {
      trackers_ =
          LookAtTrackers(drivers, StationDrivers.FtdiLatencyMs > 0 ? StationDrivers.FtdiLatencyMs
                                                                   : kFtdiLatencyMs);
    } else {
      trackers_ = TrackerFacts();
      trackers_->LeftAloneBecause =
          taken == InstanceLock::AcquireResult::HeldByAnother
              ? LockHolderText(found) + " holds them"
              : "the loader's lock cannot be had, and no loader may touch them without it";
    }
    return *trackers_;
  }
  const LockFacts& Lock() {
    Trackers();
    return *lock_;
  }

  const CliOptions& Options;
  // The driver settings the station would start with: the settings file's, the options' over
  // them.
  const DriverOptions StationDrivers;
  const bool Windows;

 private:
  DriverLibs drivers_;
  std::optional<LibrariesFacts> libraries_;
  std::optional<TrackerFacts> trackers_;
  std::optional<LockFacts> lock_;
};

struct DoctorCheck {
  const char* Name;   // in JSON
  const char* Title;  // in words
  CheckVerdict (*Run)(DoctorRun& run);
};

const DoctorCheck kDoctorChecks[] = {
    {"libraries", "driver libraries",
     [](DoctorRun& run) { return JudgeLibraries(run.Libraries()); }},
    {"device_access", "device access",
     [](DoctorRun&) { return JudgeDeviceAccess(GatherDeviceAccess()); }},
    {"trackers", "trackers", [](DoctorRun& run) { return JudgeTrackers(run.Trackers()); }},
    {"latency", "FTDI latency timer", [](DoctorRun& run) { return JudgeLatency(run.Trackers()); }},
    {"pause", "1 ms pause", [](DoctorRun&) { return JudgePause(MeasurePause()); }},
    {"places", "places", [](DoctorRun& run) { return JudgePlaces(GatherPlaces(run.Options)); }},
    {"lock", "another loader", [](DoctorRun& run) { return JudgeLock(run.Lock()); }},
    {"system", "system", [](DoctorRun& run) { return JudgeSystem(GatherSystem(run.Drivers())); }},
};

void Write(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

int RunDoctor(const CliOptions& options, std::FILE* out) {
  DoctorRun run(options);
  std::vector<CheckVerdict> verdicts;
  for (const DoctorCheck& check : kDoctorChecks) {
    CheckVerdict verdict = check.Run(run);
    verdict.Check = check.Name;
    verdict.Title = check.Title;
    Write(out, options.Json ? DoctorJsonLine(verdict) : DoctorTextLines(verdict));
    verdicts.push_back(std::move(verdict));
  }
  if (!options.Json) Write(out, DoctorSummaryLine(verdicts));
  return DoctorExitStatus(verdicts);
}
