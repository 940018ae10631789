// What ztflash shows while it works: a live line per tracker redrawn in place on a terminal,
// plain event lines elsewhere, JSON lines with --json, and at the end a table and a summary.
// Standard library only; the text goes to a FILE* (stdout) that the caller names, problems to
// another (stderr), both through an output writer of its own (cli/OutputWriter.h): nothing here
// waits for the reader. Each output mode has its renderer (cli/OutputRenderer.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LiveView.h"

enum class OutputMode {
  Live,   // a terminal: one line per tracker, redrawn in place
  Plain,  // a pipe or a file: one line per event, no control characters
  Quiet,  // only the table
  Json,   // only JSON lines
};

// Every text here is UTF-8 with no control bytes (ShownDeviceText).
struct TrackerInfo {
  std::string Serial;   // the serial text as its library lists it
  std::string Library;  // "ftdi" or "qm"
  bool BootMode = false;
  std::string Firmware;    // version text as the tracker sent it
  std::string Bootloader;  // version text as the tracker sent it, empty in application mode
  uint32_t ProcessorId = 0;
};

// What happened to one tracker: a line of the end table, a report row, a "done" event.
struct Outcome {
  TrackerInfo Tracker;
  std::string ImageVersion;  // empty when no image went to it
  int32_t ResultCode = 0;
  std::string Result;
  int32_t PartsWritten = 0;    // acknowledged as written
  int32_t PartsProtected = 0;  // refused as protected
  double Seconds = 0;
};

struct Summary {
  int Flashed = 0;
  int Failed = 0;  // every tracker dealt with that was neither flashed nor restarted
  int Restarted = 0;
  int RowsLost = 0;  // report rows that could not be written
  std::string RowsLostReason;
  int ExitStatus = 0;
};

// The JSON line of `list` for one tracker (with its line end).
std::string TrackerJson(const TrackerInfo& tracker);
// The text line of `list` for one tracker (with its line end); serials padded to `serialWidth`.
std::string TrackerLine(const TrackerInfo& tracker, size_t serialWidth = 8);

// The end table: a header and one line per outcome, sorted by serial; columns as wide as
// their longest text, the versions ("firmware before -> image") last and only `withVersions`.
// No line ends.
std::vector<std::string> EndTableLines(std::vector<Outcome> outcomes, bool withVersions = true);
// "flashed N, failed M, restarted K", and the report rows lost when there are any.
std::string SummaryLine(const Summary& summary);

class OutputRenderer;
struct OutputTarget;

class StationOutput {
 public:
  // The renderer of `mode` is chosen here, once for the command (cli/OutputRenderer.h).
  StationOutput(OutputMode mode, std::FILE* out, std::FILE* err = stderr);
  ~StationOutput();
  StationOutput(const StationOutput&) = delete;
  StationOutput& operator=(const StationOutput&) = delete;

  // The terminal's size when stdout is one (0: unknown). Live mode fits every line to the
  // width; a block taller than the screen shows the trackers still at work and counts the rest.
  // The end table fits the width in every mode that shows it.
  void SetTerminalSize(int columns, int rows);
  // The terminal was resized: the live block is drawn again at the new width.
  void Resized(int columns, int rows);
  // Live mode reads the terminal's size here before every drawing.
  void SetTerminalSizeSource(LiveView::SizeSource source);

  void Found(const TrackerInfo& tracker);
  void Start(const TrackerInfo& tracker);
  void Progress(const TrackerInfo& tracker, int percent);
  void Done(const Outcome& outcome);
  // A tracker asked to restart into its bootloader; `identifiedAgain`: the station identifies it
  // again by itself (--reprobe), otherwise the operator is asked to replug it.
  void Restarted(const TrackerInfo& tracker, bool identifiedAgain);
  void Gone(const TrackerInfo& tracker);
  // A problem of one tracker, or of the whole station (null tracker).
  void Error(const TrackerInfo* tracker, const std::string& message);
  // A problem of the command ("ztflash: " and `message` on stderr, where a script looks when the
  // command fails; an "error" event as well with --json).
  void Problem(const std::string& message);
  // What the station could not have from the system, nothing failed for it: "ztflash: " and
  // `message` on stderr, or above the live lines on a terminal (a line written to stderr there
  // would break the block).
  void Warning(const std::string& message);
  // The system's device notifications could not start or stopped, and the device lists are
  // watched instead: a "hotplug" event in JSON mode, a warning in the others.
  void DeviceListsWatched(const std::string& reason);
  // A driver library missing at the start (`library` "ftdi" or "qm"; `file` the file that does
  // not load or the libraries looked for; `reason` the loader's, empty when none was found): its
  // trackers will not be seen. JSON mode only: the other modes say it on stderr.
  void DriverMissing(const std::string& library, const std::string& file, const std::string& reason,
                     const std::string& message);
  // A line for people (not in JSON or quiet mode), e.g. "waiting for trackers".
  void Note(const std::string& message);
  // The end: the table of outcomes (not in JSON mode) and the summary.
  void Finish(const std::vector<Outcome>& outcomes, const Summary& summary);
  // A problem of the station, one line on `err` as it is given ("ztflash: ...").
  void Complaint(const std::string& line);
  // A wait that has lasted a second: what it waits for ("report lock"), the file, and why, for
  // people. On `err`, or a "waiting" event (`for`, `file`) with --json; nothing with --quiet.
  void Waiting(const std::string& what, const std::string& file, const std::string& why);

  // Everything shown so far has reached the reader.
  bool Written() const;
  // `done` runs once that is so (on the writer's thread, or at once).
  void WhenWritten(std::function<void()> done);
  // Blocks until that is so.
  void WaitWritten();

 private:
  std::unique_ptr<OutputTarget> target_;
  std::unique_ptr<OutputRenderer> renderer_;  // the mode's; writes through target_
};
