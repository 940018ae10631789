#include "StationOutput.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "StationText.h"
#include "firmware/DeviceText.h"
#include "protocol/WriteResult.h"

namespace {

constexpr int kPlainProgressStep = 10;  // plain output: a progress line every 10 percent
constexpr int kWrapEdgeColumns = 1;     // lines above the live block stop short of the edge

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string JsonLine(const nlohmann::ordered_json& object) {
  // Invalid UTF-8 is replaced rather than thrown over.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

nlohmann::ordered_json TrackerObject(const char* event, const TrackerInfo& t) {
  return {{"event", event}, {"serial", t.Serial}, {"library", t.Library}};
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

std::string Key(const TrackerInfo& t) {
  return t.Library + ":" + t.Serial;
}

std::string OrDash(const std::string& text) {
  return text.empty() ? std::string("-") : text;
}

}  // namespace

std::string TrackerJson(const TrackerInfo& t) {
  return JsonLine({{"serial", t.Serial},
                   {"library", t.Library},
                   {"mode", t.BootMode ? "boot" : "app"},
                   {"firmware", t.Firmware},
                   {"bootloader", t.Bootloader},
                   {"processor_id", Hex32(t.ProcessorId)}});
}

std::string TrackerLine(const TrackerInfo& t, size_t serialWidth) {
  return PadToColumns(t.Serial, serialWidth) + "  " + PadToColumns(t.Library, 4) + "  " +
         (t.BootMode ? "boot" : "app ") + "  firmware " + PadToColumns(OrDash(t.Firmware), 12) +
         "  bootloader " + PadToColumns(OrDash(t.Bootloader), 12) + "  " + Hex32(t.ProcessorId) +
         "\n";
}

std::vector<std::string> EndTableLines(std::vector<Outcome> outcomes, bool withVersions) {
  std::stable_sort(outcomes.begin(), outcomes.end(), [](const Outcome& a, const Outcome& b) {
    if (a.Tracker.Serial != b.Tracker.Serial) return a.Tracker.Serial < b.Tracker.Serial;
    return a.Tracker.Library < b.Tracker.Library;
  });
  struct Cells {
    std::string Serial, Library, Result, Seconds, Versions;
  };
  std::vector<Cells> rows;
  rows.push_back({"serial", "lib", "result", "seconds", "firmware before -> image"});
  for (const Outcome& o : outcomes) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", o.Seconds);
    rows.push_back({o.Tracker.Serial, o.Tracker.Library, o.Result, seconds,
                    OrDash(o.Tracker.Firmware) + " -> " + OrDash(o.ImageVersion)});
  }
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
  if (s.RowsLost > 0) {
    line += "; " + CountOf(s.RowsLost, "report row", "report rows") + " not written";
    if (!s.RowsLostReason.empty()) line += " (" + s.RowsLostReason + ")";
  }
  return line;
}

StationOutput::StationOutput(OutputMode mode, std::FILE* out, std::FILE* err)
    : mode_(mode),
      writer_(out, err, mode == OutputMode::Live),
      live_(&StationOutput::DrawTo, this) {}

void StationOutput::SetTerminalSize(int columns, int rows) {
  columns_ = std::max(columns, 0);
  live_.SetSize(columns_, rows);
}

void StationOutput::Resized(int columns, int rows) {
  SetTerminalSize(columns, rows);
  if (mode_ == OutputMode::Live && !live_.Empty()) live_.Redraw(true);
}

void StationOutput::DrawTo(void* self, std::vector<std::string> rows) {
  static_cast<StationOutput*>(self)->writer_.Frame(std::move(rows));
}

void StationOutput::Emit(const std::string& text) {
  // The live block's rows were cleaned where their texts were put in.
  writer_.Line(NoControlBytes(text));
}

void StationOutput::PrintAbove(const std::string& line) {
  if (mode_ != OutputMode::Live) {
    Emit(line + "\n");
    return;
  }
  // The writer takes the block off the screen before the line and draws it again below.
  std::string text;
  const size_t width = static_cast<size_t>(std::max(live_.Columns() - kWrapEdgeColumns, 1));
  for (const std::string& piece : WrapToColumns(NoControlBytes(line), width)) text += piece + "\n";
  Emit(text);
}

void StationOutput::Found(const TrackerInfo& t) {
  switch (mode_) {
    case OutputMode::Json: {
      nlohmann::ordered_json object = TrackerObject("found", t);
      object["mode"] = t.BootMode ? "boot" : "app";
      object["firmware"] = t.Firmware;
      object["bootloader"] = t.Bootloader;
      object["processor_id"] = Hex32(t.ProcessorId);
      Emit(JsonLine(object));
      break;
    }
    case OutputMode::Plain:
      Emit("found " + TrackerLine(t, 0));
      break;
    case OutputMode::Live:
      live_.Set(
          t.Serial, t.Library, 0,
          t.BootMode ? "found, bootloader " + t.Bootloader : "found, application " + t.Firmware,
          false);
      live_.Redraw(true);
      break;
    case OutputMode::Quiet:
      break;
  }
}

void StationOutput::Start(const TrackerInfo& t) {
  switch (mode_) {
    case OutputMode::Json:
      Emit(JsonLine(TrackerObject("start", t)));
      break;
    case OutputMode::Plain:
      Emit(t.Serial + " " + t.Library + ": flashing\n");
      break;
    case OutputMode::Live:
      live_.Set(t.Serial, t.Library, 0, "flashing", false);
      live_.Redraw(true);
      break;
    case OutputMode::Quiet:
      break;
  }
}

void StationOutput::Progress(const TrackerInfo& t, int percent) {
  if (mode_ == OutputMode::Quiet) return;
  if (mode_ == OutputMode::Live) {
    live_.SetPercent(t.Serial, t.Library, percent);
    live_.Redraw(false);
    return;
  }
  // JSON: every percent that changed; plain: every tenth.
  const int step = mode_ == OutputMode::Json ? 1 : kPlainProgressStep;
  const std::string key = Key(t);
  auto it = std::find_if(lastPercent_.begin(), lastPercent_.end(),
                         [&](const auto& p) { return p.first == key; });
  if (it == lastPercent_.end()) {
    lastPercent_.emplace_back(key, -step);
    it = lastPercent_.end() - 1;
  }
  if (percent / step == it->second / step) return;
  it->second = percent;
  if (mode_ == OutputMode::Json) {
    nlohmann::ordered_json object = TrackerObject("progress", t);
    object["percent"] = percent;
    Emit(JsonLine(object));
  } else {
    Emit(t.Serial + " " + t.Library + ": " + std::to_string(percent) + "%\n");
  }
}

void StationOutput::Done(const Outcome& o) {
  const TrackerInfo& t = o.Tracker;
  const std::string key = Key(t);
  lastPercent_.erase(std::remove_if(lastPercent_.begin(), lastPercent_.end(),
                                    [&](const auto& p) { return p.first == key; }),
                     lastPercent_.end());
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", o.Seconds);
  switch (mode_) {
    case OutputMode::Json: {
      nlohmann::ordered_json object = TrackerObject("done", t);
      object["result_code"] = o.ResultCode;
      object["result"] = o.Result;
      object["parts_written"] = o.PartsWritten;
      object["parts_protected"] = o.PartsProtected;
      object["seconds"] = o.Seconds;
      Emit(JsonLine(object));
      break;
    }
    case OutputMode::Plain:
      Emit(t.Serial + " " + t.Library + ": " + o.Result + " (code " + std::to_string(o.ResultCode) +
           ", " + seconds + ")\n");
      break;
    case OutputMode::Live:
      live_.Set(t.Serial, t.Library,
                ReportClass(o.ResultCode, o.Result) == ResultClass::Flashed ? 100 : -1,
                o.Result + " (" + seconds + ")", true);
      live_.Redraw(true);
      break;
    case OutputMode::Quiet:
      break;
  }
}

void StationOutput::Restarted(const TrackerInfo& t, bool identifiedAgain) {
  switch (mode_) {
    case OutputMode::Json:
      Emit(JsonLine(TrackerObject("restarted", t)));
      break;
    case OutputMode::Plain:
      Emit(t.Serial + " " + t.Library +
           (identifiedAgain
                ? ": restarting into its bootloader; it will be identified again in a moment\n"
                : ": restarted into its bootloader; unplug it and plug it in again\n"));
      break;
    case OutputMode::Live:
      live_.Set(t.Serial, t.Library, -1,
                identifiedAgain ? "restarting: to be identified again"
                                : "restarted: unplug and plug in again",
                !identifiedAgain);
      live_.Redraw(true);
      break;
    case OutputMode::Quiet:
      break;
  }
}

void StationOutput::Gone(const TrackerInfo& t) {
  switch (mode_) {
    case OutputMode::Json:
      Emit(JsonLine(TrackerObject("gone", t)));
      break;
    case OutputMode::Plain:
      Emit(t.Serial + " " + t.Library + ": unplugged\n");
      break;
    case OutputMode::Live:
      live_.Set(t.Serial, t.Library, -1, "unplugged", true);
      live_.Redraw(true);
      break;
    case OutputMode::Quiet:
      break;
  }
}

void StationOutput::Error(const TrackerInfo* t, const std::string& message) {
  switch (mode_) {
    case OutputMode::Json: {
      nlohmann::ordered_json object = {{"event", "error"}};
      if (t != nullptr) {
        object["serial"] = t->Serial;
        object["library"] = t->Library;
      }
      object["message"] = message;
      Emit(JsonLine(object));
      break;
    }
    case OutputMode::Plain:
    case OutputMode::Live:
      PrintAbove("error: " + (t != nullptr ? t->Serial + " " + t->Library + ": " : "") + message);
      break;
    case OutputMode::Quiet:
      break;
  }
}

void StationOutput::DeviceListsWatched(const std::string& reason) {
  if (mode_ != OutputMode::Json) return;
  Emit(JsonLine({{"event", "hotplug"}, {"source", "device lists"}, {"reason", reason}}));
}

void StationOutput::DriverMissing(const std::string& library, const std::string& file,
                                  const std::string& reason, const std::string& message) {
  if (mode_ != OutputMode::Json) return;
  Emit(JsonLine({{"event", "driver_missing"},
                 {"library", library},
                 {"file", file},
                 {"reason", reason},
                 {"message", message}}));
}

void StationOutput::Note(const std::string& message) {
  if (mode_ == OutputMode::Plain || mode_ == OutputMode::Live) PrintAbove(message);
}

void StationOutput::Finish(const std::vector<Outcome>& outcomes, const Summary& summary) {
  if (mode_ == OutputMode::Json) {
    Emit(JsonLine({{"event", "summary"},
                   {"flashed", summary.Flashed},
                   {"failed", summary.Failed},
                   {"restarted", summary.Restarted},
                   {"report_rows_lost", summary.RowsLost},
                   {"exit_status", summary.ExitStatus}}));
    return;
  }
  if (mode_ == OutputMode::Live) {
    writer_.FinalFrame(live_.Rows());
    if (!outcomes.empty()) Emit("\n");
  }
  std::string text;
  // On a terminal the table's lines are cut to its width: the versions, last, give way first.
  const size_t width =
      OnTerminal() ? static_cast<size_t>(std::max(columns_ - kWrapEdgeColumns, 1)) : 0;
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
  Emit(text);
}

void StationOutput::Complaint(const std::string& line) {
  writer_.ErrorLine(NoControlBytes(line) + "\n");
}

void StationOutput::Waiting(const std::string& what, const std::string& file,
                            const std::string& why) {
  switch (mode_) {
    case OutputMode::Json:
      Emit(JsonLine({{"event", "waiting"}, {"for", what}, {"file", file}}));
      break;
    case OutputMode::Plain:
    case OutputMode::Live:
      Complaint("ztflash: waiting for the " + what + " of " + file + " (" + why + ")");
      break;
    case OutputMode::Quiet:
      break;
  }
}
