// How one output mode of ztflash shows a command's events: a renderer per mode (the live block
// on a terminal, plain lines, the end table alone, JSON lines), chosen once for the command by
// its output (cli/StationOutput.h), which hands every event to it. Renderers write through the
// output's target: the writer of stdout and stderr, and the terminal's width when stdout is one.
// Standard library only.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LiveView.h"
#include "OutputWriter.h"
#include "StationOutput.h"

// Where a renderer's text goes.
struct OutputTarget {
  OutputTarget(std::FILE* out, std::FILE* err, bool live) : Writer(out, err, live), Err(err) {}

  // Text for stdout (whole lines): no byte of it but the line ends can drive a terminal.
  void Emit(const std::string& text);
  // One line for stderr, as it is given ("ztflash: ..."), queued in order with stdout's.
  void Complaint(const std::string& line);

  OutputWriter Writer;
  std::FILE* Err;
  int Columns = 0;  // the terminal's width when stdout is one; 0 otherwise
};

// The events of StationOutput, each shown as one mode shows it; what a mode does not show, it
// leaves to these defaults.
class OutputRenderer {
 public:
  explicit OutputRenderer(OutputTarget& target) : target_(target) {}
  virtual ~OutputRenderer() = default;
  OutputRenderer(const OutputRenderer&) = delete;
  OutputRenderer& operator=(const OutputRenderer&) = delete;

  // The terminal's size (a live block fits it), where it is read again, and a resize.
  virtual void SetSize(int /*columns*/, int /*rows*/) {}
  virtual void SetSizeSource(LiveView::SizeSource /*source*/) {}
  virtual void Resized() {}

  virtual void Found(const TrackerInfo& /*tracker*/) {}
  virtual void Start(const TrackerInfo& /*tracker*/) {}
  virtual void Progress(const TrackerInfo& /*tracker*/, int /*percent*/) {}
  virtual void Done(const Outcome& /*outcome*/) {}
  virtual void Restarted(const TrackerInfo& /*tracker*/, bool /*identifiedAgain*/) {}
  virtual void Gone(const TrackerInfo& /*tracker*/) {}
  virtual void Error(const TrackerInfo* /*tracker*/, const std::string& /*message*/) {}
  // On stderr.
  virtual void Problem(const std::string& message);
  // On stderr at once, past the writer's queue.
  virtual void Warning(const std::string& message);
  // Said as a warning.
  virtual void DeviceListsWatched(const std::string& reason);
  virtual void DriverMissing(const std::string& /*library*/, const std::string& /*file*/,
                             const std::string& /*reason*/, const std::string& /*message*/) {}
  virtual void Note(const std::string& /*message*/) {}
  virtual void Waiting(const std::string& /*what*/, const std::string& /*file*/,
                       const std::string& /*why*/) {}
  virtual void Finish(const std::vector<Outcome>& outcomes, const Summary& summary) = 0;

 protected:
  OutputTarget& target_;
};

// The renderer of each mode.
std::unique_ptr<OutputRenderer> MakeLiveRenderer(OutputTarget& target);
std::unique_ptr<OutputRenderer> MakePlainRenderer(OutputTarget& target);
std::unique_ptr<OutputRenderer> MakeQuietRenderer(OutputTarget& target);
std::unique_ptr<OutputRenderer> MakeJsonRenderer(OutputTarget& target);

// ---- what several modes share
// A text with every control byte but the line ends replaced.
std::string NoControlBytes(const std::string& text);
// "0x26013F37".
std::string ProcessorIdText(uint32_t id);
// "ftdi:FT12AB34": a tracker as the output tells its lines apart.
std::string OutputKey(const TrackerInfo& tracker);
// The end table (none without outcomes) and the summary line, with their line ends; on a
// terminal `columns` wide (0: none) each line is fitted to it, the versions left out first.
std::string EndTableText(const std::vector<Outcome>& outcomes, const Summary& summary, int columns);

// Which progress of each tracker is shown: every `step` percent.
class ProgressSteps {
 public:
  explicit ProgressSteps(int step) : step_(step) {}
  // `percent` reaches a step not shown yet for `key` (the first one always does): remembered.
  bool Due(const std::string& key, int percent);
  // The tracker's run has ended: a run after it starts from nothing.
  void Forget(const std::string& key);

 private:
  int step_;
  std::vector<std::pair<std::string, int>> last_;  // per tracker, the last progress shown
};
