#include "StationOutput.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace {

constexpr int64_t kRedrawIntervalMs = 100;  // live lines are redrawn at most this often
constexpr int kBarWidth = 30;
constexpr int kPlainProgressStep = 10;  // plain output: a progress line every 10 percent
constexpr int32_t kStatusLocked = 138;  // the device is locked against changes

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Texts from devices and files may hold anything: bytes below 0x20 and DEL never reach the
// terminal, so a tracker cannot move the cursor or hide lines.
std::string Printable(const std::string& text) {
  std::string clean = text;
  for (char& c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return clean;
}

std::string JsonLine(const nlohmann::ordered_json& object) {
  // Invalid UTF-8 (a Windows-1251 answer) is replaced rather than thrown over.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

nlohmann::ordered_json TrackerObject(const char* event, const TTrackerInfo& t) {
  return {{"event", event}, {"serial", t.Serial}, {"library", t.Library}};
}

}  // namespace

std::string ResultText(int32_t resultCode, int32_t lastResponse) {
  if (resultCode == 0) return "flashed";
  if (resultCode == -1) return "restarted";
  if (lastResponse == kStatusLocked) return "locked";
  switch (resultCode) {
    case 1:
      return "image load failed";
    case 2:
      return "bad sector map";
    case 3:
      return "image too large";
    case 4:
      return "image blank";
    case 5:
      return "erase failed";
    case 6:
      return "write failed";
    case 9:
      return "incompatible";
    case 10:
      return "open failed";
    case 11:
      return "stopped";
    default:
      return "error " + std::to_string(resultCode);
  }
}

std::string TrackerJson(const TTrackerInfo& t) {
  return JsonLine({{"serial", t.Serial},
                   {"library", t.Library},
                   {"mode", t.BootMode ? "boot" : "app"},
                   {"firmware", t.Firmware},
                   {"bootloader", t.Bootloader},
                   {"processor_id", Hex32(t.ProcessorId)}});
}

std::string TrackerLine(const TTrackerInfo& t) {
  char line[256];
  std::snprintf(line, sizeof line, "%7d  %-4s  %-4s  firmware %-12s  bootloader %-12s  %s\n",
                t.Serial, t.Library.c_str(), t.BootMode ? "boot" : "app",
                Printable(t.Firmware.empty() ? "-" : t.Firmware).c_str(),
                Printable(t.Bootloader.empty() ? "-" : t.Bootloader).c_str(),
                Hex32(t.ProcessorId).c_str());
  return line;
}

TStationOutput::TStationOutput(TOutputMode mode, std::FILE* out) : mode_(mode), out_(out) {}

void TStationOutput::Emit(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

TStationOutput::TLive& TStationOutput::LiveOf(const TTrackerInfo& t) {
  for (TLive& live : live_) {
    if (live.Serial == t.Serial && live.Library == t.Library) return live;
  }
  live_.push_back({t.Serial, t.Library, 0, "found"});
  return live_.back();
}

void TStationOutput::ClearLive() {
  if (drawnLines_ == 0) return;
  std::string text = "\x1b[" + std::to_string(drawnLines_) + "A\r\x1b[J";
  drawnLines_ = 0;
  Emit(text);
}

void TStationOutput::Redraw(bool force) {
  const int64_t now = NowMs();
  if (!force && now - lastDrawMs_ < kRedrawIntervalMs) return;
  lastDrawMs_ = now;
  std::string text;
  if (drawnLines_ > 0) text += "\x1b[" + std::to_string(drawnLines_) + "A\r";
  // Room for the block below the line the cursor came from; one line is kept for the count.
  const size_t room = terminalRows_ > 2 ? static_cast<size_t>(terminalRows_ - 2) : live_.size();
  std::vector<const TLive*> shown;
  size_t hidden = 0;
  for (const TLive& live : live_) {
    if (live_.size() <= room || (!live.Ended && shown.size() + 1 < room)) {
      shown.push_back(&live);
    } else {
      ++hidden;
    }
  }
  int lines = static_cast<int>(shown.size());
  for (const TLive* entry : shown) {
    const TLive& live = *entry;
    const int filled = std::clamp(live.Percent, 0, 100) * kBarWidth / 100;
    char line[160];
    std::snprintf(line, sizeof line, "%7d  %-4s  [%s%s] %3d%%  %s", live.Serial,
                  live.Library.c_str(), std::string(filled, '#').c_str(),
                  std::string(kBarWidth - filled, '.').c_str(), live.Percent, live.State.c_str());
    text += line;
    text += "\x1b[K\n";
  }
  if (hidden > 0) {
    text += "    ... and " + std::to_string(hidden) + " more trackers\x1b[K\n";
    ++lines;
  }
  // A block that shrank leaves no stale lines below it.
  if (lines < drawnLines_) text += "\x1b[J";
  drawnLines_ = lines;
  Emit(text);
}

void TStationOutput::Found(const TTrackerInfo& t) {
  switch (mode_) {
    case TOutputMode::Json: {
      nlohmann::ordered_json object = TrackerObject("found", t);
      object["mode"] = t.BootMode ? "boot" : "app";
      object["firmware"] = t.Firmware;
      object["bootloader"] = t.Bootloader;
      object["processor_id"] = Hex32(t.ProcessorId);
      Emit(JsonLine(object));
      break;
    }
    case TOutputMode::Plain:
      Emit("found " + TrackerLine(t));
      break;
    case TOutputMode::Live:
      LiveOf(t).State = t.BootMode ? "found, bootloader " + Printable(t.Bootloader)
                                   : "found, application " + Printable(t.Firmware);
      Redraw(true);
      break;
    case TOutputMode::Quiet:
      break;
  }
}

void TStationOutput::Start(const TTrackerInfo& t) {
  switch (mode_) {
    case TOutputMode::Json:
      Emit(JsonLine(TrackerObject("start", t)));
      break;
    case TOutputMode::Plain:
      Emit(std::to_string(t.Serial) + " " + t.Library + ": flashing\n");
      break;
    case TOutputMode::Live: {
      TLive& live = LiveOf(t);
      live.Percent = 0;
      live.State = "flashing";
      live.Ended = false;
      Redraw(true);
      break;
    }
    case TOutputMode::Quiet:
      break;
  }
}

void TStationOutput::Progress(const TTrackerInfo& t, int percent) {
  if (mode_ == TOutputMode::Quiet) return;
  if (mode_ == TOutputMode::Live) {
    LiveOf(t).Percent = percent;
    Redraw(false);
    return;
  }
  // JSON: every percent that changed; plain: every tenth.
  const int step = mode_ == TOutputMode::Json ? 1 : kPlainProgressStep;
  auto it = std::find_if(lastPercent_.begin(), lastPercent_.end(),
                         [&](const auto& p) { return p.first == t.Serial; });
  if (it == lastPercent_.end()) {
    lastPercent_.emplace_back(t.Serial, -step);
    it = lastPercent_.end() - 1;
  }
  if (percent / step == it->second / step) return;
  it->second = percent;
  if (mode_ == TOutputMode::Json) {
    nlohmann::ordered_json object = TrackerObject("progress", t);
    object["percent"] = percent;
    Emit(JsonLine(object));
  } else {
    Emit(std::to_string(t.Serial) + " " + t.Library + ": " + std::to_string(percent) + "%\n");
  }
}

void TStationOutput::Done(const TOutcome& o, int32_t partsWritten) {
  const TTrackerInfo& t = o.Tracker;
  lastPercent_.erase(std::remove_if(lastPercent_.begin(), lastPercent_.end(),
                                    [&](const auto& p) { return p.first == t.Serial; }),
                     lastPercent_.end());
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", o.Seconds);
  switch (mode_) {
    case TOutputMode::Json: {
      nlohmann::ordered_json object = TrackerObject("done", t);
      object["result_code"] = o.ResultCode;
      object["result"] = o.Result;
      object["parts_written"] = partsWritten;
      object["seconds"] = o.Seconds;
      Emit(JsonLine(object));
      break;
    }
    case TOutputMode::Plain:
      Emit(std::to_string(t.Serial) + " " + t.Library + ": " + o.Result + " (code " +
           std::to_string(o.ResultCode) + ", " + seconds + ")\n");
      break;
    case TOutputMode::Live: {
      TLive& live = LiveOf(t);
      live.Ended = true;
      if (o.ResultCode == 0) live.Percent = 100;
      live.State = o.Result + " (" + seconds + ")";
      Redraw(true);
      break;
    }
    case TOutputMode::Quiet:
      break;
  }
}

void TStationOutput::Restarted(const TTrackerInfo& t) {
  switch (mode_) {
    case TOutputMode::Json:
      Emit(JsonLine(TrackerObject("restarted", t)));
      break;
    case TOutputMode::Plain:
      Emit(std::to_string(t.Serial) + " " + t.Library +
           ": restarted into its bootloader; unplug it and plug it in again\n");
      break;
    case TOutputMode::Live:
      LiveOf(t).State = "restarted: unplug and plug in again";
      LiveOf(t).Ended = true;
      Redraw(true);
      break;
    case TOutputMode::Quiet:
      break;
  }
}

void TStationOutput::Error(int32_t serial, const std::string& message) {
  switch (mode_) {
    case TOutputMode::Json: {
      nlohmann::ordered_json object = {{"event", "error"}, {"message", message}};
      if (serial != 0) object["serial"] = serial;
      Emit(JsonLine(object));
      break;
    }
    case TOutputMode::Plain:
    case TOutputMode::Live: {
      ClearLive();
      const std::string prefix = serial != 0 ? std::to_string(serial) + ": " : std::string();
      Emit("error: " + prefix + Printable(message) + "\n");
      if (mode_ == TOutputMode::Live && !live_.empty()) Redraw(true);
      break;
    }
    case TOutputMode::Quiet:
      break;
  }
}

void TStationOutput::Note(const std::string& message) {
  if (mode_ != TOutputMode::Plain && mode_ != TOutputMode::Live) return;
  ClearLive();
  Emit(Printable(message) + "\n");
  if (mode_ == TOutputMode::Live && !live_.empty()) Redraw(true);
}

void TStationOutput::Finish(const std::vector<TOutcome>& outcomes, const TSummary& summary) {
  if (mode_ == TOutputMode::Json) {
    Emit(JsonLine({{"event", "summary"},
                   {"flashed", summary.Flashed},
                   {"failed", summary.Failed},
                   {"restarted", summary.Restarted},
                   {"exit_status", summary.ExitStatus}}));
    return;
  }
  if (mode_ == TOutputMode::Live) {
    Redraw(true);
    if (!outcomes.empty()) Emit("\n");
  }
  std::string text;
  if (!outcomes.empty()) {
    char line[256];
    std::snprintf(line, sizeof line, "%7s  %-4s  %-27s  %-18s  %7s\n", "serial", "lib",
                  "firmware before -> image", "result", "seconds");
    text += line;
    for (const TOutcome& o : outcomes) {
      const std::string versions =
          Printable(o.Tracker.Firmware.empty() ? "-" : o.Tracker.Firmware) + " -> " +
          (o.ResultCode == -1 ? std::string("-") : Printable(o.ImageVersion));
      std::snprintf(line, sizeof line, "%7d  %-4s  %-27s  %-18s  %7.1f\n", o.Tracker.Serial,
                    o.Tracker.Library.c_str(), versions.c_str(), o.Result.c_str(), o.Seconds);
      text += line;
    }
  }
  text += "flashed " + std::to_string(summary.Flashed) + ", failed " +
          std::to_string(summary.Failed) + ", restarted " + std::to_string(summary.Restarted) +
          "\n";
  Emit(text);
}
