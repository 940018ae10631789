// The judgements of the checks that look at the trackers: the lists and what each tracker
// answered, and the FTDI chips' latency timers read back.
#include <cstdio>

#include "DoctorJudge.h"
#include "StationText.h"

namespace {

using json = nlohmann::ordered_json;
using State = InspectedDevice::State;

// Shared by JudgeTrackers and JudgeLatency, since both depend on the same single look at the
// trackers being skipped.
constexpr char kLeftAloneAdvice[] =
    "run ztflash doctor again when the trackers are free (see the other loader below)";

// These are the JSON state names. The return after the switch maps any value outside the listed
// states to "not_a_tracker".
const char* StateName(State state) {
  switch (state) {
    case State::Identified:
      return "identified";
    case State::NotOpened:
      return "not_opened";
    case State::NoAnswer:
      return "no_answer";
    case State::HeldElsewhere:
      return "held";
    case State::Unreadable:
      return "unreadable";
    case State::NotATracker:
      return "not_a_tracker";
  }
  return "not_a_tracker";
}

// Eight upper-case hex digits padded with zeros, so 0x1A gives "0x0000001A".
std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string OrDash(const std::string& text) {
  return text.empty() ? std::string("-") : text;
}

// For example "ftdi (no serial)" when the serial is empty.
std::string Named(const TrackerEntryFacts& entry) {
  return entry.Library + " " + (entry.Serial.empty() ? std::string("(no serial)") : entry.Serial);
}

// Only these three states mean the device is a tracker. Held, unreadable and non-tracker devices
// are not.
bool IsTrackerEntry(const TrackerEntryFacts& entry) {
  return entry.State == State::Identified || entry.State == State::NotOpened ||
         entry.State == State::NoAnswer;
}

}  // namespace

// When the trackers were left alone, the check warns and returns an empty tracker list. No entry
// is looked at.
CheckVerdict JudgeTrackers(const TrackerFacts& facts) {
  CheckVerdict v;
  if (!facts.LookedAt) {
    v.Detail = "left alone: " + facts.LeftAloneBecause;
    v.Fields = {{"looked_at", false}, {"trackers", json::array()}};
    v.Raise(Verdict::Warn, kLeftAloneAdvice);
    return v;
  }
  json entries = json::array();
  // trackers counts Identified, NotOpened and NoAnswer. failed counts the last two. held and
  // unreadable count devices that are not trackers.
  int trackers = 0, identified = 0, failed = 0, held = 0, unreadable = 0;
  for (const TrackerEntryFacts& entry : facts.Entries) {
    json record = {
        {"serial", entry.Serial}, {"library", entry.Library}, {"state", StateName(entry.State)}};
    // Only FTDI entries carry their USB description in the JSON.
    if (entry.Library == "ftdi") record["description"] = entry.Description;
    std::string item = Named(entry) + "  ";
    switch (entry.State) {
      case State::Identified:
        ++trackers;
        ++identified;
        // "app " is padded to the width of "boot" so the columns line up.
        item += std::string(entry.BootMode ? "boot" : "app ") + "  firmware " +
                OrDash(entry.Firmware) + "  bootloader " + OrDash(entry.Bootloader) + "  " +
                Hex32(entry.ProcessorId);
        record["mode"] = entry.BootMode ? "boot" : "app";
        record["firmware"] = entry.Firmware;
        record["bootloader"] = entry.Bootloader;
        record["processor_id"] = Hex32(entry.ProcessorId);
        break;
      case State::NotOpened:
        ++trackers;
        ++failed;
        item += "could not be opened" + (entry.Reason.empty() ? "" : ": " + entry.Reason);
        record["reason"] = entry.Reason;
        v.Raise(Verdict::Fail,
                "a tracker that cannot be opened: see device access above, close any other "
                "program that may hold it, then unplug it and plug it in again");
        break;
      case State::NoAnswer:
        ++trackers;
        ++failed;
        item += "opened, but answered neither as its bootloader nor as its application";
        v.Raise(Verdict::Fail,
                "a tracker that answers nothing: unplug it and plug it in again; if it stays "
                "silent, its firmware or its cable is at fault");
        break;
      case State::HeldElsewhere:
        ++held;
        // Held and unreadable entries replace the item started with Named, so their line shows no
        // serial.
        item = entry.Library + "  an FTDI device held by another program";
        v.Raise(Verdict::Warn,
                "close the program that holds the FTDI device (a terminal program with a "
                "USB-serial cable open, another flashing tool)");
        break;
      case State::Unreadable:
        ++unreadable;
        item = entry.Library + "  an FTDI device whose name cannot be read: " + entry.Reason;
        record["reason"] = entry.Reason;
        v.Raise(Verdict::Warn,
                "an FTDI device that cannot be read: see device access above, or wait until it is "
                "set up and run ztflash doctor again");
        break;
      case State::NotATracker:
        item += "\"" + entry.Description + "\": not a tracker";
        break;
    }
    v.Items.push_back(item);
    entries.push_back(record);
  }
  // Each library whose listing failed adds its own item and its own Fail.
  for (const std::string& library : facts.ListsFailed) {
    v.Items.push_back(library + "  the library's list failed");
    v.Raise(Verdict::Fail, "the " + library +
                               " library's list fails: reinstall the library, or replug the "
                               "USB hub");
  }
  std::string found;
  // With no library, Warn is raised without advice, and the tracker count is not reported. The
  // libraries check carries the advice.
  if (!facts.AnyLibrary) {
    found = "no driver library to list them with (see driver libraries)";
    v.Raise(Verdict::Warn);
  } else if (trackers == 0) {
    found = "no tracker found";
    v.Raise(Verdict::Warn,
            "plug a tracker in; an FTDI tracker is one whose USB description is \"Zemtrak\"");
  } else {
    // Three trackers with two identified and one not opened give the tracker count followed by ":
    // 2 identified, 1 not".
    found = CountOf(trackers, "tracker", "trackers") + ": " + std::to_string(identified) +
            " identified" + (failed > 0 ? ", " + std::to_string(failed) + " not" : "");
  }
  if (held > 0)
    found += "; " + CountOf(held, "FTDI device", "FTDI devices") + " held by another program";
  if (unreadable > 0)
    found += "; " + CountOf(unreadable, "FTDI device", "FTDI devices") + " unreadable";
  v.Detail = found;
  v.Fields = {{"looked_at", true}, {"trackers", entries}, {"lists_failed", facts.ListsFailed}};
  return v;
}

CheckVerdict JudgeLatency(const TrackerFacts& facts) {
  CheckVerdict v;
  v.Fields = {{"set_ms", facts.LatencySetMs}};
  if (!facts.LookedAt) {
    v.Detail = "not read: the trackers were left alone";
    v.Fields["trackers"] = json::array();
    v.Raise(Verdict::Warn, kLeftAloneAdvice);
    return v;
  }
  json read = json::array();
  int opened = 0, off = 0;
  for (const TrackerEntryFacts& entry : facts.Entries) {
    // Only FTDI entries that are trackers and were opened are read, which leaves Identified and
    // NoAnswer. Entries from other libraries are skipped entirely.
    if (entry.Library != "ftdi" || !IsTrackerEntry(entry) || entry.State == State::NotOpened) {
      continue;
    }
    ++opened;
    json record = {{"serial", entry.Serial}};
    std::string item = Named(entry) + "  ";
    switch (entry.Latency) {
      case LatencyRead::Read:
        record["latency_ms"] = entry.LatencyMs;
        item += std::to_string(entry.LatencyMs) + " ms";
        // Compared with the value given at open. For example, 2 ms set and 16 ms read back warns
        // and counts as off.
        if (entry.LatencyMs != facts.LatencySetMs) {
          ++off;
          item += ", not the " + std::to_string(facts.LatencySetMs) + " ms set at open";
          v.Raise(Verdict::Warn,
                  "the library did not take the latency timer: flashing these trackers takes "
                  "longer (README: FtdiLatencyMs); try the other FTDI library (--ftdi-driver)");
        }
        break;
      case LatencyRead::NotOffered:
        record["latency_ms"] = nullptr;
        item += "cannot be read back: the library has no call for it";
        ++off;
        v.Raise(Verdict::Warn,
                "the FTDI library cannot tell the latency timer: use a newer one, "
                "or the other FTDI library (--ftdi-driver)");
        break;
      case LatencyRead::Failed:
        record["latency_ms"] = nullptr;
        item += "the library refused to read it back";
        ++off;
        v.Raise(Verdict::Warn,
                "unplug the tracker and plug it in again, then run ztflash "
                "doctor again");
        break;
    }
    v.Items.push_back(item);
    read.push_back(record);
  }
  v.Fields["trackers"] = read;
  // opened == 0 covers both no FTDI tracker at all and only unopened ones. It raises nothing.
  if (opened == 0) {
    v.Detail = "no FTDI tracker opened to read it from";
  } else if (off == 0) {
    v.Detail = std::to_string(facts.LatencySetMs) + " ms as set, on " +
               CountOf(opened, "FTDI tracker", "FTDI trackers");
  } else {
    v.Detail = std::to_string(off) + " of " + CountOf(opened, "FTDI tracker", "FTDI trackers") +
               " not at the " + std::to_string(facts.LatencySetMs) + " ms set";
  }
  return v;
}
