/*
 * Formats the text of `list` lines, the end table and the summary, and passes each event of a run
 * to the renderer of the chosen output mode. StationOutput owns an OutputTarget and a renderer
 * built over it. The renderer is made from `*target_`, so `target_` must be set up first; members
 * are set up in declaration order, and `target_` is declared first. Events go to the renderer
 * only. Complaint and the written-state calls go to the target and its writer, bypassing the
 * renderer.
 */
#include "StationOutput.h"

#include <algorithm>

#include "OutputRenderer.h"
#include "StationText.h"

namespace {

// An empty version shows as "-", so an absent value still reads as a value in its column.
std::string OrDash(const std::string& text) {
  return text.empty() ? std::string("-") : text;
}

// Any value that no earlier case matches, Json included, reaches the JSON renderer, so a renderer
// is returned in every case.
std::unique_ptr<OutputRenderer> RendererOf(OutputMode mode, OutputTarget& target) {
  switch (mode) {
    case OutputMode::Live:
      return MakeLiveRenderer(target);
    case OutputMode::Plain:
      return MakePlainRenderer(target);
    case OutputMode::Quiet:
      return MakeQuietRenderer(target);
    case OutputMode::Json:
      break;
  }
  return MakeJsonRenderer(target);
}

}  // namespace

// The widths are fixed: library 4, each version 12, and the mode 4 ("app " is padded by hand).
// Padding never cuts, so a longer serial or version pushes the later columns right. For example,
// serial "A1" with width 8 becomes "A1" and six blanks.
std::string TrackerLine(const TrackerInfo& t, size_t serialWidth) {
  return PadToColumns(t.Serial, serialWidth) + "  " + PadToColumns(t.Library, 4) + "  " +
         (t.BootMode ? "boot" : "app ") + "  firmware " + PadToColumns(OrDash(t.Firmware), 12) +
         "  bootloader " + PadToColumns(OrDash(t.Bootloader), 12) + "  " +
         ProcessorIdText(t.ProcessorId) + "\n";
}

// The outcomes are taken by value so the function sorts its own copy. stable_sort keeps outcomes
// with equal serial and library (one tracker dealt with twice) in the order they came.
std::vector<std::string> EndTableLines(std::vector<Outcome> outcomes, bool withVersions) {
  std::stable_sort(outcomes.begin(), outcomes.end(), [](const Outcome& a, const Outcome& b) {
    if (a.Tracker.Serial != b.Tracker.Serial) return a.Tracker.Serial < b.Tracker.Serial;
    return a.Tracker.Library < b.Tracker.Library;
  });
  struct Cells {
    std::string Serial, Library, Result, Seconds, Versions;
  };
  std::vector<Cells> rows;
  // The header is a row like the others, so its texts count in the column widths. For example,
  // "seconds" makes that column at least 7 wide.
  rows.push_back({"serial", "lib", "result", "seconds", "firmware before -> image"});
  for (const Outcome& o : outcomes) {
    char seconds[32];
    // One decimal: 12.46 seconds shows as "12.5".
    std::snprintf(seconds, sizeof seconds, "%.1f", o.Seconds);
    rows.push_back({o.Tracker.Serial, o.Tracker.Library, o.Result, seconds,
                    OrDash(o.Tracker.Firmware) + " -> " + OrDash(o.ImageVersion)});
  }
  // The versions column is not measured: it is last and never padded.
  size_t serial = 0, library = 0, result = 0, secs = 0;
  for (const Cells& row : rows) {
    serial = std::max(serial, TextColumns(row.Serial));
    library = std::max(library, TextColumns(row.Library));
    result = std::max(result, TextColumns(row.Result));
    secs = std::max(secs, TextColumns(row.Seconds));
  }
  std::vector<std::string> lines;
  for (const Cells& row : rows) {
    // The seconds right-aligned; the versions last, as the widest and least needed column.
    const std::string secondsCell = std::string(secs - TextColumns(row.Seconds), ' ') + row.Seconds;
    lines.push_back(PadToColumns(row.Serial, serial) + "  " + PadToColumns(row.Library, library) +
                    "  " + PadToColumns(row.Result, result) + "  " + secondsCell +
                    (withVersions ? "  " + row.Versions : std::string()));
  }
  return lines;
}

std::string SummaryLine(const Summary& s) {
  std::string line = "flashed " + std::to_string(s.Flashed) + ", failed " +
                     std::to_string(s.Failed) + ", restarted " + std::to_string(s.Restarted);
  // The lost rows are named only when there are some. For example, one lost row with reason "disk
  // full" adds "; 1 report row not written (disk full)".
  if (s.RowsLost > 0) {
    line += "; " + CountOf(s.RowsLost, "report row", "report rows") + " not written";
    if (!s.RowsLostReason.empty()) line += " (" + s.RowsLostReason + ")";
  }
  return line;
}

// The Live mode flag goes to the target; every other mode passes false.
StationOutput::StationOutput(OutputMode mode, std::FILE* out, std::FILE* err)
    : target_(std::make_unique<OutputTarget>(out, err, mode == OutputMode::Live)),
      renderer_(RendererOf(mode, *target_)) {}

StationOutput::~StationOutput() = default;

void StationOutput::SetTerminalSize(int columns, int rows) {
  // A negative width is kept as 0, which the header treats as unknown. The renderer receives that
  // clamped width, not the raw one.
  target_->Columns = std::max(columns, 0);
  renderer_->SetSize(target_->Columns, rows);
}

// The size is stored before Resized, so the redraw uses the new width.
void StationOutput::Resized(int columns, int rows) {
  SetTerminalSize(columns, rows);
  renderer_->Resized();
}

void StationOutput::SetTerminalSizeSource(LiveView::SizeSource source) {
  renderer_->SetSizeSource(source);
}

void StationOutput::Found(const TrackerInfo& tracker) {
  renderer_->Found(tracker);
}

void StationOutput::Start(const TrackerInfo& tracker) {
  renderer_->Start(tracker);
}

void StationOutput::Progress(const TrackerInfo& tracker, int percent) {
  renderer_->Progress(tracker, percent);
}

void StationOutput::Done(const Outcome& outcome) {
  renderer_->Done(outcome);
}

void StationOutput::Restarted(const TrackerInfo& tracker, bool identifiedAgain) {
  renderer_->Restarted(tracker, identifiedAgain);
}

void StationOutput::Gone(const TrackerInfo& tracker) {
  renderer_->Gone(tracker);
}

void StationOutput::Error(const TrackerInfo* tracker, const std::string& message) {
  renderer_->Error(tracker, message);
}

void StationOutput::Problem(const std::string& message) {
  renderer_->Problem(message);
}

void StationOutput::Warning(const std::string& message) {
  renderer_->Warning(message);
}

void StationOutput::DeviceListsWatched(const std::string& reason) {
  renderer_->DeviceListsWatched(reason);
}

void StationOutput::DriverMissing(const std::string& library, const std::string& file,
                                  const std::string& reason, const std::string& message) {
  renderer_->DriverMissing(library, file, reason, message);
}

void StationOutput::Note(const std::string& message) {
  renderer_->Note(message);
}

void StationOutput::Finish(const std::vector<Outcome>& outcomes, const Summary& summary) {
  renderer_->Finish(outcomes, summary);
}

// Bypasses the renderer and goes to the target's error output, so the line appears in every mode,
// as given.
void StationOutput::Complaint(const std::string& line) {
  target_->Complaint(line);
}

void StationOutput::Waiting(const std::string& what, const std::string& file,
                            const std::string& why) {
  renderer_->Waiting(what, file, why);
}

// The written-state calls all ask the target's writer, which carries both outputs.
bool StationOutput::Written() const {
  return target_->Writer.Written();
}

void StationOutput::WhenWritten(std::function<void()> done) {
  target_->Writer.WhenWritten(std::move(done));
}

void StationOutput::WaitWritten() {
  target_->Writer.WaitWritten();
}
