// What `ztflash doctor` finds on the station, as plain facts: gathered from the system, the
// driver libraries and the trackers (DoctorGather), judged into verdicts (DoctorJudge). Texts
// are UTF-8 without control bytes. Standard library only, so each judgement can be tried on
// facts written by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/UsbDeviceAccess.h"
#include "protocol/DeviceInspection.h"

// One driver library as a load left it.
struct LibraryFacts {
  std::string Library;                 // "ftdi" or "qm"
  std::string Path;                    // "d2xx", "libftdi" or "qm"
  std::vector<std::string> FileNames;  // what the search looked for, in its order
  bool Loaded = false;
  std::string File;     // the full path of the file loaded, or of the one that did not load
  std::string Folder;   // that file's folder
  std::string From;     // "program" (the program's folder), "system" (the system's), or empty
  std::string Version;  // the library's own, where it tells one
  std::string Reason;   // why a file that is there did not load, in the loader's words
  std::vector<std::string> Searched;  // the folders searched, when no file was found
  bool Broken() const { return !Loaded && !Reason.empty(); }
};

struct LibrariesFacts {
  bool Windows = false;
  std::string FtdiChoice;  // "auto", "d2xx" or "libftdi"
  // The FTDI paths the choice tried, in its order (it stops at the first that loads), then the
  // maker's library.
  std::vector<LibraryFacts> Libraries;
};

struct DeviceAccessFacts {
  bool Applies = true;      // false on Windows, whose driver opens FTDI devices for every user
  std::string ListProblem;  // the system could not be asked for its USB devices
  std::vector<platform::UsbDeviceNode> Devices;  // FTDI devices on the bus
  std::string RuleName;                          // the project's udev rule
  std::string RuleFile;                          // where it is installed; empty when nowhere
  std::vector<std::string> RuleFolders;          // where it was looked for
};

// One entry of a library's list, as shown.
struct TrackerEntryFacts {
  std::string Library;      // "ftdi" or "qm"
  std::string Serial;       // the serial text as listed
  std::string Description;  // FTDI: the entry's description
  InspectedDevice::State State = InspectedDevice::State::NotATracker;
  std::string Reason;  // why it was not opened, or why its entry could not be read
  bool BootMode = false;
  std::string Firmware;
  std::string Bootloader;
  uint32_t ProcessorId = 0;
  LatencyRead Latency = LatencyRead::NotOffered;
  int LatencyMs = 0;
};

struct TrackerFacts {
  bool LookedAt = false;                 // false: the trackers were left alone
  std::string LeftAloneBecause;          // why
  bool AnyLibrary = false;               // some driver library was there to list them
  std::vector<std::string> ListsFailed;  // libraries whose list call failed ("ftdi")
  std::vector<TrackerEntryFacts> Entries;
  int LatencySetMs = 0;  // what every open sets the FTDI chip's latency timer to
};

struct PauseFacts {
  std::string Timer;  // the timer the pauses use
  int Pauses = 0;
  double MedianMs = 0;
  double P99Ms = 0;
  double LongestMs = 0;
};

// A file or folder that the program writes.
struct PlaceFacts {
  std::string Place;  // "settings", "logs" or "report"
  std::string Path;   // empty: none (no report named)
  bool Folder = false;
  bool Named = false;  // given on the command line, not the program's default
  bool Exists = false;
  std::string Problem;                // why it cannot be written (or made); empty when it can
  std::optional<uint64_t> FreeBytes;  // on its file system
};

struct PlacesFacts {
  std::vector<PlaceFacts> Places;
};

struct LockFacts {
  enum class State { Free, HeldByAnother, Failed };
  State Lock = State::Free;
  std::string Path;       // the lock file (Windows: the mutex's name)
  std::string Holder;     // the program recorded by the holder ("ztflash"); empty when unknown
  int64_t HolderPid = 0;  // 0 when the system does not tell
  std::string Reason;     // why it cannot be had at all
};

struct SystemFacts {
  std::string System;
  std::string Version;
  std::string Distribution;
  unsigned AnsiCodePage = 0;  // Windows only
  std::string TextEncoding;   // Linux only
  std::string DeviceChanges;  // "udev", "windows" or "lists": the source a loader would start
  bool DeviceChangesStarted = false;
  std::string DeviceChangesFailure;  // why the system's notifications did not start
};
