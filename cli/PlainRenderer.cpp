// Output to a pipe or a file: one line per event, a progress line every tenth, the table at the
// end; and --quiet's, which shows the end table alone.
#include <cstdio>

#include "OutputRenderer.h"

namespace {

// Passed to ProgressSteps, which decides which percentages become lines.
constexpr int kPlainProgressStep = 10;  // a progress line every 10 percent

class PlainRenderer final : public OutputRenderer {
 public:
  explicit PlainRenderer(OutputTarget& target) : OutputRenderer(target) {}

  void Found(const TrackerInfo& t) override { target_.Emit("found " + TrackerLine(t, 0)); }
  void Start(const TrackerInfo& t) override { Say(t, "flashing"); }
  void Progress(const TrackerInfo& t, int percent) override {
    // Steps are kept per OutputKey, the library and serial together, so two trackers never share
    // one count.
    if (steps_.Due(OutputKey(t), percent)) Say(t, std::to_string(percent) + "%");
  }
  void Done(const Outcome& o) override {
    // Forgotten before the line is printed, so a tracker plugged in again starts its progress from
    // nothing rather than having early percentages held back as already shown.
    steps_.Forget(OutputKey(o.Tracker));
    char seconds[32];
    // One decimal: a result word W with code 0 and 12.345 seconds prints "W (code 0, 12.3 s)".
    std::snprintf(seconds, sizeof seconds, "%.1f s", o.Seconds);
    Say(o.Tracker, o.Result + " (code " + std::to_string(o.ResultCode) + ", " + seconds + ")");
  }
  void Restarted(const TrackerInfo& t, bool identifiedAgain) override {
    Say(t, identifiedAgain
               ? "restarting into its bootloader; it will be identified again in a moment"
               : "restarted into its bootloader; unplug it and plug it in again");
  }
  void Gone(const TrackerInfo& t) override { Say(t, "unplugged"); }
  void Error(const TrackerInfo* t, const std::string& message) override {
    // Without a tracker, the line is "error: message". It goes through Note, so it reaches stdout,
    // not stderr.
    Note("error: " + (t != nullptr ? t->Serial + " " + t->Library + ": " : "") + message);
  }
  void Note(const std::string& message) override { target_.Emit(message + "\n"); }
  void Waiting(const std::string& what, const std::string& file, const std::string& why) override {
    // Sent to stderr through Complaint, queued in order with the stdout lines.
    target_.Complaint("ztflash: waiting for the " + what + " of " + file + " (" + why + ")");
  }
  void Finish(const std::vector<Outcome>& outcomes, const Summary& summary) override {
    // Columns is 0 when stdout is not a terminal, so the table is then left unfitted.
    target_.Emit(EndTableText(outcomes, summary, target_.Columns));
  }

 private:
  // "0042 qm: <what>".
  void Say(const TrackerInfo& t, const std::string& what) {
    target_.Emit(t.Serial + " " + t.Library + ": " + what + "\n");
  }

  ProgressSteps steps_{kPlainProgressStep};
};

// Only Finish is overridden. Problem, Warning and DeviceListsWatched still reach stderr through
// the base; every other event is dropped.
class QuietRenderer final : public OutputRenderer {
 public:
  explicit QuietRenderer(OutputTarget& target) : OutputRenderer(target) {}

  void Finish(const std::vector<Outcome>& outcomes, const Summary& summary) override {
    target_.Emit(EndTableText(outcomes, summary, target_.Columns));
  }
};

}  // namespace

std::unique_ptr<OutputRenderer> MakePlainRenderer(OutputTarget& target) {
  return std::make_unique<PlainRenderer>(target);
}

std::unique_ptr<OutputRenderer> MakeQuietRenderer(OutputTarget& target) {
  return std::make_unique<QuietRenderer>(target);
}
