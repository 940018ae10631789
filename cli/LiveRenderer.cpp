// Output on a terminal: one line per tracker in a block redrawn in place, other lines above it,
// and at the end the block left where it is with the table below it.
#include <algorithm>
#include <cstdio>

#include "OutputRenderer.h"
#include "StationText.h"
#include "protocol/WriteResult.h"

namespace {

constexpr int kWrapEdgeColumns = 1;  // lines above the live block stop short of the edge

class LiveRenderer final : public OutputRenderer {
 public:
  explicit LiveRenderer(OutputTarget& target)
      : OutputRenderer(target), live_(&LiveRenderer::DrawTo, this) {}

  void SetSize(int columns, int rows) override { live_.SetSize(columns, rows); }
  void SetSizeSource(LiveView::SizeSource source) override { live_.SetSizeSource(source); }
  void Resized() override {
    if (!live_.Empty()) live_.Redraw(true);
  }

  void Found(const TrackerInfo& t) override {
    Show(t, 0,
         t.BootMode ? "found, bootloader " + t.Bootloader : "found, application " + t.Firmware,
         false);
  }
  void Start(const TrackerInfo& t) override { Show(t, 0, "flashing", false); }
  void Progress(const TrackerInfo& t, int percent) override {
    live_.SetPercent(t.Serial, t.Library, percent);
    live_.Redraw(false);
  }
  void Done(const Outcome& o) override {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", o.Seconds);
    Show(o.Tracker, ReportClass(o.ResultCode, o.Result) == ResultClass::Flashed ? 100 : -1,
         o.Result + " (" + seconds + ")", true);
  }
  void Restarted(const TrackerInfo& t, bool identifiedAgain) override {
    Show(t, -1,
         identifiedAgain ? "restarting: to be identified again"
                         : "restarted: unplug and plug in again",
         !identifiedAgain);
  }
  void Gone(const TrackerInfo& t) override { Show(t, -1, "unplugged", true); }
  void Error(const TrackerInfo* t, const std::string& message) override {
    PrintAbove("error: " + (t != nullptr ? t->Serial + " " + t->Library + ": " : "") + message);
  }
  // A line written to stderr would break the block: it goes above it.
  void Warning(const std::string& message) override { Note("ztflash: " + message); }
  void Note(const std::string& message) override { PrintAbove(message); }
  void Waiting(const std::string& what, const std::string& file, const std::string& why) override {
    target_.Complaint("ztflash: waiting for the " + what + " of " + file + " (" + why + ")");
  }
  void Finish(const std::vector<Outcome>& outcomes, const Summary& summary) override {
    target_.Writer.FinalFrame(live_.Rows());
    if (!outcomes.empty()) target_.Emit("\n");
    target_.Emit(EndTableText(outcomes, summary, target_.Columns));
  }

 private:
  static void DrawTo(void* self, std::vector<std::string> rows) {
    static_cast<LiveRenderer*>(self)->target_.Writer.Frame(std::move(rows));
  }

  // The tracker's line (percent -1: as it was) drawn at once.
  void Show(const TrackerInfo& t, int percent, const std::string& state, bool ended) {
    live_.Set(t.Serial, t.Library, percent, state, ended);
    live_.Redraw(true);
  }

  // A line above the block, wrapped to the terminal's width: the writer takes the block off the
  // screen before the line and draws it again below.
  void PrintAbove(const std::string& line) {
    std::string text;
    const size_t width = static_cast<size_t>(std::max(live_.Columns() - kWrapEdgeColumns, 1));
    for (const std::string& piece : WrapToColumns(NoControlBytes(line), width)) {
      text += piece + "\n";
    }
    target_.Emit(text);
  }

  LiveView live_;
};

}  // namespace

std::unique_ptr<OutputRenderer> MakeLiveRenderer(OutputTarget& target) {
  return std::make_unique<LiveRenderer>(target);
}
