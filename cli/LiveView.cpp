#include "LiveView.h"

#include <algorithm>
#include <chrono>

#include "StationText.h"
#include "firmware/DeviceText.h"

namespace {

constexpr int64_t kRedrawIntervalMs = 100;  // live lines are redrawn at most this often
constexpr size_t kBarMaxWidth = 30;
constexpr size_t kBarMinWidth = 5;  // narrower than this the bar is left out
constexpr size_t kSerialMinWidth = 6;
// Lines end one column short of the edge: a character in the last column leaves some terminals
// waiting to wrap, and the next line feed would then move two rows.
constexpr int kEdgeColumns = 1;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void LiveView::SetSize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
}

LiveView::Line& LiveView::LineOf(const std::string& serialText, const std::string& libraryName) {
  const std::string serial = ReplaceControlBytes(serialText);
  const std::string library = ReplaceControlBytes(libraryName);
  for (Line& line : lines_) {
    if (line.Serial == serial && line.Library == library) return line;
  }
  lines_.push_back({serial, library, 0, "", false});
  return lines_.back();
}

void LiveView::Set(const std::string& serial, const std::string& library, int percent,
                   const std::string& state, bool ended) {
  Line& line = LineOf(serial, library);
  if (percent >= 0) line.Percent = percent;
  line.State = ReplaceControlBytes(state);
  line.Ended = ended;
}

void LiveView::SetPercent(const std::string& serial, const std::string& library, int percent) {
  LineOf(serial, library).Percent = percent;
}

std::string LiveView::Format(const Line& line, size_t serialWidth) const {
  const size_t width = static_cast<size_t>(std::max(Columns() - kEdgeColumns, 1));
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", std::clamp(line.Percent, 0, 100));
  std::string text = PadToColumns(line.Serial, serialWidth) + "  " + PadToColumns(line.Library, 4);
  // The bar takes what the texts leave, between its narrowest and widest; the state comes
  // first.
  const size_t fixed = TextColumns(text) + 3 + 1 + 2 + 4 + 2;  // "  [" "]" "  " "100%" "  "
  const size_t state = TextColumns(line.State);
  const size_t room = width > fixed + state ? width - fixed - state : 0;
  const size_t bar = std::min(room, kBarMaxWidth);
  if (bar >= kBarMinWidth) {
    const size_t filled = static_cast<size_t>(std::clamp(line.Percent, 0, 100)) * bar / 100;
    text += "  [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
  }
  text += std::string("  ") + percent + "  " + line.State;
  return CutToColumns(text, width);
}

void LiveView::Redraw(bool force) {
  const int64_t now = NowMs();
  if (!force && now - lastDrawMs_ < kRedrawIntervalMs) return;
  lastDrawMs_ = now;
  draw_(context_, Rows());
}

std::vector<std::string> LiveView::Rows() {
  int columns = 0;
  int rows = 0;
  if (sizeSource_ != nullptr && sizeSource_(columns, rows)) SetSize(columns, rows);
  // Room for the block below the line the cursor came from; one line is kept for the count.
  const size_t room = rows_ > 2 ? static_cast<size_t>(rows_ - 2) : lines_.size();
  std::vector<const Line*> shown;
  size_t hidden = 0;
  size_t serialWidth = kSerialMinWidth;
  for (const Line& line : lines_) {
    if (lines_.size() <= room || (!line.Ended && shown.size() + 1 < room)) {
      shown.push_back(&line);
      serialWidth = std::max(serialWidth, TextColumns(line.Serial));
    } else {
      ++hidden;
    }
  }
  std::vector<std::string> block;
  for (const Line* line : shown) block.push_back(Format(*line, serialWidth));
  if (hidden > 0) {
    const std::string more =
        "    ... and " + CountOf(static_cast<long long>(hidden), "more tracker", "more trackers");
    block.push_back(CutToColumns(more, static_cast<size_t>(std::max(Columns() - kEdgeColumns, 1))));
  }
  return block;
}
