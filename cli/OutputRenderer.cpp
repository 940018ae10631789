#include "OutputRenderer.h"

#include <algorithm>

#include "StationText.h"
#include "firmware/DeviceText.h"

namespace {

constexpr int kTableEdgeColumns = 1;  // the end table stops short of the terminal's edge

}  // namespace

void OutputTarget::Emit(const std::string& text) {
  // The live block's rows were cleaned where their texts were put in.
  Writer.Line(NoControlBytes(text));
}

void OutputTarget::Complaint(const std::string& line) {
  Writer.ErrorLine(NoControlBytes(line) + "\n");
}

void OutputRenderer::Problem(const std::string& message) {
  // On stderr, where a script looks when the command fails.
  target_.Complaint("ztflash: " + message);
}

void OutputRenderer::Warning(const std::string& message) {
  std::fprintf(target_.Err, "ztflash: %s\n", message.c_str());
}

void OutputRenderer::DeviceListsWatched(const std::string& reason) {
  Warning("the system's device notifications are not available (" + reason +
          "); watching the device lists once a second instead");
}

// The last guard before a terminal or a file: whatever a message carries (a path, a library's
// words), no byte of it but the line end can drive a terminal.
std::string NoControlBytes(const std::string& text) {
  std::string clean;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    clean += ReplaceControlBytes(std::string_view(text).substr(from, at - from)) + "\n";
  }
  return clean + ReplaceControlBytes(std::string_view(text).substr(from));
}

std::string ProcessorIdText(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

std::string OutputKey(const TrackerInfo& tracker) {
  return tracker.Library + ":" + tracker.Serial;
}

std::string EndTableText(const std::vector<Outcome>& outcomes, const Summary& summary,
                         int columns) {
  std::string text;
  // On a terminal the table's lines are cut to its width: the versions, last, give way first.
  const size_t width =
      columns > 0 ? static_cast<size_t>(std::max(columns - kTableEdgeColumns, 1)) : 0;
  if (!outcomes.empty()) {
    std::vector<std::string> lines = EndTableLines(outcomes);
    // A terminal too narrow for the versions gets the table without them.
    if (width > 0 && std::any_of(lines.begin(), lines.end(), [width](const std::string& line) {
          return TextColumns(line) > width;
        })) {
      lines = EndTableLines(outcomes, false);
    }
    for (const std::string& line : lines) {
      text += (width > 0 ? CutToColumns(line, width) : line) + "\n";
    }
  }
  const std::string summaryLine = SummaryLine(summary);
  if (width > 0) {
    for (const std::string& piece : WrapToColumns(summaryLine, width)) text += piece + "\n";
  } else {
    text += summaryLine + "\n";
  }
  return text;
}

bool ProgressSteps::Due(const std::string& key, int percent) {
  auto it = std::find_if(last_.begin(), last_.end(), [&](const auto& p) { return p.first == key; });
  if (it == last_.end()) {
    last_.emplace_back(key, -step_);
    it = last_.end() - 1;
  }
  if (percent / step_ == it->second / step_) return false;
  it->second = percent;
  return true;
}

void ProgressSteps::Forget(const std::string& key) {
  last_.erase(
      std::remove_if(last_.begin(), last_.end(), [&](const auto& p) { return p.first == key; }),
      last_.end());
}
