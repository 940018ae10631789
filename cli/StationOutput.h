// What ztflash shows while it works: a live line per tracker redrawn in place on a terminal,
// plain event lines elsewhere, JSON lines with --json, and at the end a table and a summary.
// Standard library only; the text goes to a FILE* (stdout) that the caller names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class TOutputMode {
  Live,   // a terminal: one line per tracker, redrawn in place
  Plain,  // a pipe or a file: one line per event, no control characters
  Quiet,  // only the table
  Json,   // only JSON lines
};

struct TTrackerInfo {
  int32_t Serial = 0;
  std::string Library;  // "ftdi" or "qm"
  bool BootMode = false;
  std::string Firmware;    // version text
  std::string Bootloader;  // version text, empty in application mode
  uint32_t ProcessorId = 0;
};

// One line of the end table.
struct TOutcome {
  TTrackerInfo Tracker;
  std::string ImageVersion;
  int32_t ResultCode = 0;  // -1: restarted into its bootloader, not flashed
  std::string Result;
  double Seconds = 0;
};

struct TSummary {
  int Flashed = 0;
  int Failed = 0;
  int Restarted = 0;
  int ExitStatus = 0;
};

// The short text of a run's result: its name, or "locked" when the last acknowledgement said
// so (that takes precedence, as in the window).
std::string ResultText(int32_t resultCode, int32_t lastResponse);

// The JSON line of `list` for one tracker (with its line end).
std::string TrackerJson(const TTrackerInfo& tracker);
// The text line of `list` for one tracker (with its line end).
std::string TrackerLine(const TTrackerInfo& tracker);

class TStationOutput {
 public:
  TStationOutput(TOutputMode mode, std::FILE* out);
  // Live mode: the terminal's height. A block taller than the screen cannot be redrawn in
  // place, so beyond it the trackers still at work are shown and the others are counted.
  void SetTerminalRows(int rows) { terminalRows_ = rows; }
  TOutputMode Mode() const { return mode_; }

  void Found(const TTrackerInfo& tracker);
  void Start(const TTrackerInfo& tracker);
  void Progress(const TTrackerInfo& tracker, int percent);
  void Done(const TOutcome& outcome, int32_t partsWritten);
  void Restarted(const TTrackerInfo& tracker);
  // A problem of one tracker (serial > 0) or of the whole station (serial 0).
  void Error(int32_t serial, const std::string& message);
  // A line for people (not in JSON or quiet mode), e.g. "waiting for trackers".
  void Note(const std::string& message);
  // The end: the table of outcomes (not in JSON mode) and the summary.
  void Finish(const std::vector<TOutcome>& outcomes, const TSummary& summary);

 private:
  struct TLive {
    int32_t Serial;
    std::string Library;
    int Percent;
    std::string State;
    bool Ended = false;
  };
  TLive& LiveOf(const TTrackerInfo& tracker);
  void Redraw(bool force);
  void ClearLive();  // moves above the live block and clears it, so a plain line can go there
  void Emit(const std::string& text);

  TOutputMode mode_;
  std::FILE* out_;
  std::vector<TLive> live_;
  int drawnLines_ = 0;
  int terminalRows_ = 0;  // 0: unknown, no limit
  int64_t lastDrawMs_ = 0;
  std::vector<std::pair<int32_t, int>> lastPercent_;  // per serial, the last progress shown
};
