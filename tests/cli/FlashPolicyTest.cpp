// What `ztflash flash` decides from the poller's events, without a poller or an event loop:
// each tracker's one outcome, when the command is over, and its exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/FlashPolicy.h"
#include "cli/SessionRecord.h"
#include "cli/StationOutput.h"
#include "protocol/WriteResult.h"
#include "station/ImageSource.h"

namespace {

using Next = FlashPolicy::Next;
using EndReason = FlashPolicy::EndReason;

// One command's policy with its record and a JSON output kept in memory.
class PolicyBench {
 public:
  // Both streams write to memory buffers so that Conclude can read back the JSON lines. The output
  // is built first, then the record that refers to it, then the policy that refers to both. The
  // record's problem callback prints through the same output.
  explicit PolicyBench(const CliOptions& options) : options_(options) {
    out_ = ::open_memstream(&outBuffer_, &outSize_);
    err_ = ::open_memstream(&errBuffer_, &errSize_);
    output_ = std::make_unique<StationOutput>(OutputMode::Json, out_, err_);
    record_ = std::make_unique<SessionRecord>(
        "", image_, *output_, [this](const std::string& message) { output_->Problem(message); });
    // "ZTQM-9.15" is the firmware name the policy is given for this command.
    policy_ = std::make_unique<FlashPolicy>(options_, "ZTQM-9.15", *record_, *output_);
  }
  // Tears down in the reverse order of construction, so nothing outlives what it refers to. The
  // streams are closed before their buffers are freed, because open_memstream sets the buffer
  // pointer and size on fflush or fclose.
  ~PolicyBench() {
    policy_.reset();
    record_.reset();
    output_.reset();
    std::fclose(out_);
    std::fclose(err_);
    std::free(outBuffer_);
    std::free(errBuffer_);
  }

  FlashPolicy& Policy() { return *policy_; }

  // Record number `n` of the device list, a tracker of `serial` on FTDI's library.
  FlashPolicy::Device Boot(int n, const std::string& serial) { return Record(n, serial, true); }
  // An application-mode tracker. With `restartAccepted` false it stands for an application that
  // refused to restart into its bootloader.
  FlashPolicy::Device App(int n, const std::string& serial, bool restartAccepted = true) {
    FlashPolicy::Device dev = Record(n, serial, false);
    dev.RestartAccepted = restartAccepted;
    return dev;
  }
  // A tracker that was opened but never identified; unlike Boot and App it has no record.
  FlashPolicy::Unidentified Unidentified(const std::string& serial) {
    FlashPolicy::Unidentified device;
    device.SerialText = serial;
    device.Tracker.Serial = serial;
    device.Tracker.Library = "ftdi";
    device.Opened = true;
    return device;
  }

  // A run of record `n` from its start to its end.
  void Flash(int n, const std::string& serial, int32_t code = wrOk, int32_t protectedParts = 0) {
    // Starts and ends a run on the same record, with written and protected parts adding up to 100.
    // For example, `protectedParts` 3 gives 97 written, and the case using it expects a done code
    // of -3 even though the run's code is wrOk.
    policy_->RunStarted(Boot(n, serial), 0);
    RunResult result;
    result.ResultCode = code;
    result.ProtectedParts = protectedParts;
    result.WrittenParts = 100 - protectedParts;
    policy_->RunEnded(RecordOf(n), result);
  }
  // Ids are addresses inside `records_`, so each `n` from 0 to 7 names a distinct record that
  // stays stable for the bench's lifetime.
  FlashPolicy::RecordId RecordOf(int n) const { return &records_[n]; }

  // Ends the command as the front end does: stopped, finalized with the trackers still being
  // identified. The "done" events as "serial:result_code", in order.
  std::vector<std::string> Conclude(const std::vector<DeviceKey>& identifying = {}) {
    // Ends with Done only if nothing has ended the command yet, so a case's own Timeout or Signal
    // end is kept. The output is drained and flushed before the buffer is read. Every line must
    // then parse as JSON, and only "done" events are collected.
    if (!policy_->Ending()) policy_->End(EndReason::Done);
    policy_->BeginFinalize(identifying);
    policy_->Finalize(0);
    output_->WaitWritten();
    std::fflush(out_);
    std::vector<std::string> done;
    std::istringstream lines(std::string(outBuffer_, outSize_));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json event = nlohmann::json::parse(line);
      if (event["event"] == "done") {
        done.push_back(event["serial"].get<std::string>() + ":" +
                       std::to_string(event["result_code"].get<int>()));
      }
    }
    return done;
  }

 private:
  // Fields common to Boot and App; `boot` is the one thing that tells them apart.
  FlashPolicy::Device Record(int n, const std::string& serial, bool boot) {
    FlashPolicy::Device dev;
    dev.Record = RecordOf(n);
    dev.SerialText = serial;
    dev.Tracker.Serial = serial;
    dev.Tracker.Library = "ftdi";
    dev.Tracker.BootMode = boot;
    return dev;
  }

  CliOptions options_;
  ImageSource image_;  // no report: its checksum is never read
  // Eight bytes whose addresses serve as record ids, so `n` must stay below 8.
  char records_[8] = {};
  char* outBuffer_ = nullptr;
  char* errBuffer_ = nullptr;
  size_t outSize_ = 0;
  size_t errSize_ = 0;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::unique_ptr<StationOutput> output_;
  std::unique_ptr<SessionRecord> record_;
  std::unique_ptr<FlashPolicy> policy_;
};

// A flash command with default options, changed by `set` when one is given.
CliOptions Options(const std::function<void(CliOptions&)>& set = {}) {
  CliOptions options;
  options.Command = CliCommand::Flash;
  if (set) set(options);
  return options;
}

// A device-list key on FTDI's library, matching the "ftdi" library every bench device carries.
DeviceKey Listed(const std::string& serial) {
  return {dkFtdi, serial};
}

}  // namespace

// Each case runs its events on a fresh bench, then checks WhatNext with no lost device, then the
// done events left after Conclude, then the exit status.
TEST(FlashPolicyTest, EachTrackerHasOneOutcomeAndTheStatusCountsEveryOne) {
  struct Case {
    const char* name;
    CliOptions options;
    std::function<void(PolicyBench&)> events;
    Next next;                      // after the events, with no lost device being checked
    std::vector<std::string> done;  // "serial:result_code" of each done event
    int status;
    std::vector<DeviceKey> identifying = {};  // still being identified at the end
  };
  const Case cases[] = {
      {"a bootloader tracker flashed",
       Options(),
       [](PolicyBench& b) {
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().ScanEnded();
         b.Flash(0, "1");
       },
       Next::End,
       {"1:0"},
       kExitFlashed},
      {"parts refused as protected are no success",
       Options(),
       [](PolicyBench& b) {
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().ScanEnded();
         // Three protected parts turn a wrOk run into a failed outcome (-3) and a not-flashed
         // status.
         b.Flash(0, "1", wrOk, 3);
       },
       Next::End,
       {"1:-3"},
       kExitNotFlashed},
      {"two trackers of one serial, one failed",
       Options(),
       [](PolicyBench& b) {
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().Added(b.Boot(1, "1"));
         b.Policy().ScanEnded();
         b.Flash(0, "1");
         // Two records of one serial each get their own outcome. One failure (code 5) makes the
         // whole status not flashed.
         b.Flash(1, "1", 5);
       },
       Next::End,
       {"1:0", "1:5"},
       kExitNotFlashed},
      {"no tracker on the bus",
       Options(),
       [](PolicyBench& b) {
         // An empty device list followed by an ended scan is what gives the "no tracker" status.
         b.Policy().Listed({});
         b.Policy().ScanEnded();
       },
       Next::End,
       {},
       kExitNoTracker},
      {"timed out before any scan looked: not the status of an empty bus",
       Options(),
       [](PolicyBench& b) { b.Policy().End(EndReason::Timeout); },
       Next::Finalize,
       {},
       kExitNotFlashed},
      {"no scan has ended yet",
       Options(),
       [](PolicyBench& b) { b.Policy().Added(b.Boot(0, "1")); },
       Next::Wait,
       {},
       kExitFlashed},
      {"--serial of a tracker not there; the other one is not taken",
       Options([](CliOptions& o) { o.Serials = {"2"}; }),
       [](PolicyBench& b) {
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().RunStarted(b.Boot(0, "1"), 0);  // not taken: the poller's filter
         b.Policy().ScanEnded();
       },
       Next::End,
       {},
       kExitNotFlashed},
      {"--count 2 after one run",
       Options([](CliOptions& o) { o.Count = 2; }),
       [](PolicyBench& b) {
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().ScanEnded();
         // A single run leaves `--count 2` waiting, and the status is not flashed yet.
         b.Flash(0, "1");
       },
       Next::Wait,
       {"1:0"},
       kExitNotFlashed},
      {"--count 2 after two runs of one tracker",
       Options([](CliOptions& o) { o.Count = 2; }),
       [](PolicyBench& b) {
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().ScanEnded();
         // Two runs of the same record both count toward `--count 2`, even though the first
         // failed. Both outcomes are reported, and the last success gives a flashed status.
         b.Flash(0, "1", 5);
         b.Flash(0, "1");
       },
       Next::End,
       {"1:5", "1:0"},
       kExitFlashed},
      {"--watch is over only when stopped",
       Options([](CliOptions& o) { o.Watch = true; }),
       [](PolicyBench& b) {
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().ScanEnded();
         b.Flash(0, "1");
       },
       Next::Wait,
       {"1:0"},
       kExitFlashed},
      {"a signal stops the run going and ends the command",
       Options([](CliOptions& o) { o.Watch = true; }),
       [](PolicyBench& b) {
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().ScanEnded();
         b.Policy().RunStarted(b.Boot(0, "1"), 0);
         // A signal asks for the running run to be stopped, and the end waits for that run to
         // report.
         EXPECT_EQ(b.Policy().End(EndReason::Signal), FlashPolicy::AfterEnd::StopRuns);
         EXPECT_EQ(b.Policy().WhatNext(false), Next::Wait);  // until the run has ended
         RunResult stopped;
         // The stopped run still gets its outcome; the case expects code 11 and a signalled
         // status.
         stopped.ResultCode = wrStopped;
         b.Policy().RunEnded(b.RecordOf(0), stopped);
       },
       Next::Finalize,
       {"1:11"},
       kExitSignalled},
      {"restarted into its bootloader and not flashed",
       Options(),
       [](PolicyBench& b) {
         // Without `--reprobe`, Added returns no key. The restarted tracker ends with -1 and is
         // not flashed.
         EXPECT_FALSE(b.Policy().Added(b.App(0, "1")));  // no --reprobe
         b.Policy().ScanEnded();
       },
       Next::End,
       {"1:-1"},
       kExitNotFlashed},
      {"the application refused to restart",
       Options(),
       [](PolicyBench& b) {
         b.Policy().Added(b.App(0, "1", false));
         b.Policy().ScanEnded();
       },
       Next::End,
       {"1:-1"},
       kExitNotFlashed},
      {"restarted, identified again and flashed: one outcome",
       Options([](CliOptions& o) { o.Reprobe = true; }),
       [](PolicyBench& b) {
         b.Policy().Listed({Listed("1")});  // each scan lists before it takes devices in
         // With `--reprobe`, Added returns the key to identify it again. ReprobeDue returns record
         // 0 once, until Reprobed answers. After the tracker is forgotten and comes back in boot
         // mode as record 1, only the flash of record 1 is reported.
         const auto key = b.Policy().Added(b.App(0, "1"));
         ASSERT_TRUE(key);
         b.Policy().ScanEnded();
         EXPECT_EQ(b.Policy().WhatNext(false), Next::Wait);  // the reprobe is due
         EXPECT_EQ(b.Policy().ReprobeDue(*key), b.RecordOf(0));
         b.Policy().Reprobed(*key, true);
         EXPECT_EQ(b.Policy().ReprobeDue(*key), nullptr);  // asked once
         b.Policy().Forgotten(b.App(0, "1"));
         b.Policy().Listed({Listed("1")});
         b.Policy().Added(b.Boot(1, "1"));
         b.Policy().ScanEnded();
         b.Flash(1, "1");
       },
       Next::End,
       {"1:0"},
       kExitFlashed},
      {"restarted and pulled out before its reprobe",
       Options([](CliOptions& o) { o.Reprobe = true; }),
       [](PolicyBench& b) {
         const auto key = b.Policy().Added(b.App(0, "1"));
         b.Policy().ScanEnded();
         // Once the device is gone, no reprobe is due, and the restart stays its outcome (-1).
         b.Policy().Gone(b.App(0, "1"));
         EXPECT_EQ(b.Policy().ReprobeDue(*key), nullptr);
       },
       Next::End,
       {"1:-1"},
       kExitNotFlashed},
      {"restarted, and the poller refused to identify it again",
       Options([](CliOptions& o) { o.Reprobe = true; }),
       [](PolicyBench& b) {
         const auto key = b.Policy().Added(b.App(0, "1"));
         b.Policy().ScanEnded();
         // A refused reprobe leaves the restart (-1) as the outcome.
         b.Policy().Reprobed(*key, false);
       },
       Next::End,
       {"1:-1"},
       kExitNotFlashed},
      {"not identified: reported once while listed, again after it was away",
       Options(),
       [](PolicyBench& b) {
         // Listed, listed, away, listed: the first two scans report -2 once, and the return after
         // the absence reports it again.
         for (const bool listed : {true, true, false, true}) {
           b.Policy().Listed(listed ? std::vector<DeviceKey>{Listed("1")}
                                    : std::vector<DeviceKey>{});
           if (listed) b.Policy().NotIdentified(b.Unidentified("1"));
           b.Policy().ScanEnded();
         }
       },
       Next::End,
       {"1:-2", "1:-2"},
       kExitNotFlashed},
      {"not identified at first, flashed by a later scan",
       Options(),
       [](PolicyBench& b) {
         // The earlier -2 stays in the output, but the later flash sets the status to flashed.
         b.Policy().Listed({Listed("1")});
         b.Policy().NotIdentified(b.Unidentified("1"));
         b.Policy().ScanEnded();
         b.Policy().Listed({Listed("1")});
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().ScanEnded();
         b.Flash(0, "1");
       },
       Next::End,
       {"1:-2", "1:0"},
       kExitFlashed},
      {"an FTDI device held by another program may be a tracker",
       Options(),
       [](PolicyBench& b) {
         // A held FTDI device alone makes the status not flashed, even after a successful flash.
         b.Policy().FtdiDeviceHeld("held");
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().ScanEnded();
         b.Flash(0, "1");
       },
       Next::End,
       {"1:0"},
       kExitNotFlashed},
      {"still being identified when the command ended",
       Options(),
       [](PolicyBench& b) {
         // Key 7 is passed as still being identified at Finalize; the case expects it to get an
         // outcome of -2.
         b.Policy().Added(b.Boot(0, "1"));
         b.Policy().ScanEnded();
         b.Flash(0, "1");
       },
       Next::End,
       {"1:0", "7:-2"},
       kExitNotFlashed,
       {Listed("7")}},
  };
  for (const Case& c : cases) {
    PolicyBench bench(c.options);
    c.events(bench);
    EXPECT_EQ(bench.Policy().WhatNext(false), c.next) << c.name;
    EXPECT_EQ(bench.Conclude(c.identifying), c.done) << c.name;
    EXPECT_EQ(bench.Policy().ExitStatus(), c.status) << c.name;
  }
}

// A run that lost its device holds the end until the lists say whether it is gone or back.
TEST(FlashPolicyTest, ALostDeviceHoldsTheEnd) {
  PolicyBench bench(Options());
  bench.Policy().Added(bench.Boot(0, "1"));
  bench.Policy().ScanEnded();
  bench.Flash(0, "1", wrWriteFailed);
  // While a lost device is being checked the command waits. Once the check is over, the failed run
  // lets it end.
  EXPECT_EQ(bench.Policy().WhatNext(true), Next::Wait);
  EXPECT_EQ(bench.Policy().WhatNext(false), Next::End);
}
