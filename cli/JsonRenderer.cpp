// Output with --json: one JSON object a line for every event, a progress event for every percent
// that changed, and a summary event at the end in place of the table.
#include <nlohmann/json.hpp>

#include "OutputRenderer.h"

namespace {

// Indent -1 gives a compact dump on one line, and ensure_ascii false leaves UTF-8 text as it is;
// the added newline makes each event one line for a reader that splits on lines.
std::string JsonLine(const nlohmann::ordered_json& object) {
  // Invalid UTF-8 is replaced rather than thrown over.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// ordered_json keeps insertion order, so every tracker event begins with event, serial and
// library, and fields added later follow in the order they are set.
nlohmann::ordered_json TrackerEvent(const char* event, const TrackerInfo& t) {
  return {{"event", event}, {"serial", t.Serial}, {"library", t.Library}};
}

class JsonRenderer final : public OutputRenderer {
 public:
  explicit JsonRenderer(OutputTarget& target) : OutputRenderer(target) {}

  void Found(const TrackerInfo& t) override {
    nlohmann::ordered_json object = TrackerEvent("found", t);
    object["mode"] = t.BootMode ? "boot" : "app";
    object["firmware"] = t.Firmware;
    object["bootloader"] = t.Bootloader;
    // The id as fixed-width upper-case hex, e.g. 255 becomes "0x000000FF".
    object["processor_id"] = ProcessorIdText(t.ProcessorId);
    Put(object);
  }
  void Start(const TrackerInfo& t) override { Put(TrackerEvent("start", t)); }
  void Progress(const TrackerInfo& t, int percent) override {
    // With a step of 1, Due refuses only a repeat of the last percent sent for this tracker; its
    // first entry starts at -1, so a first 0 is sent (0 differs from -1) and a second 0 is not.
    if (!steps_.Due(OutputKey(t), percent)) return;
    nlohmann::ordered_json object = TrackerEvent("progress", t);
    object["percent"] = percent;
    Put(object);
  }
  void Done(const Outcome& o) override {
    // Forgetting the key lets a later run of the same tracker start from -1 again, so its 0% is
    // reported.
    steps_.Forget(OutputKey(o.Tracker));
    nlohmann::ordered_json object = TrackerEvent("done", o.Tracker);
    object["result_code"] = o.ResultCode;
    object["result"] = o.Result;
    object["parts_written"] = o.PartsWritten;
    object["parts_protected"] = o.PartsProtected;
    object["seconds"] = o.Seconds;
    Put(object);
  }
  // A restart reads the same whether or not the tracker is to be identified again.
  void Restarted(const TrackerInfo& t, bool /*identifiedAgain*/) override {
    Put(TrackerEvent("restarted", t));
  }
  void Gone(const TrackerInfo& t) override { Put(TrackerEvent("gone", t)); }
  // With no tracker, the object carries only event and message.
  void Error(const TrackerInfo* t, const std::string& message) override {
    nlohmann::ordered_json object = {{"event", "error"}};
    if (t != nullptr) {
      object["serial"] = t->Serial;
      object["library"] = t->Library;
    }
    object["message"] = message;
    Put(object);
  }
  // On stderr, and an event for the script that reads stdout.
  void Problem(const std::string& message) override {
    // The base writes the message to stderr through the target's Complaint.
    OutputRenderer::Problem(message);
    Error(nullptr, message);
  }
  void DeviceListsWatched(const std::string& reason) override {
    Put({{"event", "hotplug"}, {"source", "device lists"}, {"reason", reason}});
  }
  void DriverMissing(const std::string& library, const std::string& file, const std::string& reason,
                     const std::string& message) override {
    Put({{"event", "driver_missing"},
         {"library", library},
         {"file", file},
         {"reason", reason},
         {"message", message}});
  }
  void Waiting(const std::string& what, const std::string& file,
               const std::string& /*why*/) override {
    Put({{"event", "waiting"}, {"for", what}, {"file", file}});
  }
  // Each outcome already went out as its own done event, so the summary carries only the counts
  // and the status.
  void Finish(const std::vector<Outcome>& /*outcomes*/, const Summary& summary) override {
    Put({{"event", "summary"},
         {"flashed", summary.Flashed},
         {"failed", summary.Failed},
         {"restarted", summary.Restarted},
         {"report_rows_lost", summary.RowsLost},
         {"exit_status", summary.ExitStatus}});
  }

 private:
  // Emit removes every control byte but the line end before the writer takes the line.
  void Put(const nlohmann::ordered_json& object) { target_.Emit(JsonLine(object)); }

  ProgressSteps steps_{1};  // every percent that changed
};

}  // namespace

std::unique_ptr<OutputRenderer> MakeJsonRenderer(OutputTarget& target) {
  return std::make_unique<JsonRenderer>(target);
}

// The same fields as a found event but without an event key: the line `list --json` prints for
// each tracker.
std::string TrackerJson(const TrackerInfo& t) {
  return JsonLine({{"serial", t.Serial},
                   {"library", t.Library},
                   {"mode", t.BootMode ? "boot" : "app"},
                   {"firmware", t.Firmware},
                   {"bootloader", t.Bootloader},
                   {"processor_id", ProcessorIdText(t.ProcessorId)}});
}
