// What ztflash prints in each output mode, byte for byte, for one command's worth of events: the
// lines a script or a person reads, and what is left on a terminal once the live block has been
// drawn over and over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli/StationOutput.h"

namespace {

struct Printed {
  std::string Out;
  std::string Err;
};

using Event = std::function<void(StationOutput&)>;

// Runs `events` on an output of `mode` whose terminal (0: none) is `columns` wide; with `settle`,
// each event's output is out before the next event comes.
Printed PrintedBy(OutputMode mode, int columns, const std::vector<Event>& events,
                  bool settle = false) {
  char* outBuffer = nullptr;
  char* errBuffer = nullptr;
  size_t outSize = 0;
  size_t errSize = 0;
  std::FILE* out = ::open_memstream(&outBuffer, &outSize);
  std::FILE* err = ::open_memstream(&errBuffer, &errSize);
  {
    StationOutput output(mode, out, err);
    if (columns > 0) output.SetTerminalSize(columns, 24);
    for (const Event& event : events) {
      event(output);
      if (settle) output.WaitWritten();
    }
    output.WaitWritten();
  }
  std::fclose(out);
  std::fclose(err);
  Printed printed{std::string(outBuffer, outSize), std::string(errBuffer, errSize)};
  std::free(outBuffer);
  std::free(errBuffer);
  return printed;
}

// The rows a terminal keeps after `bytes`: carriage return, line feed, cursor up (CSI n A),
// erase to the end of the line (CSI K) and below (CSI J). Lines here never reach the edge.
std::string ScreenAfter(const std::string& bytes) {
  std::vector<std::string> rows(1);
  size_t row = 0;
  size_t column = 0;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      size_t end = at + 2;
      while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
      const int count = end > at + 2 ? std::atoi(bytes.substr(at + 2, end - at - 2).c_str()) : 1;
      if (bytes[end] == 'A') row -= std::min<size_t>(row, static_cast<size_t>(count));
      if (bytes[end] == 'K' || bytes[end] == 'J')
        rows[row].resize(std::min(column, rows[row].size()));
      if (bytes[end] == 'J') rows.resize(row + 1);
      at = end;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      column = 0;
      if (++row == rows.size()) rows.emplace_back();
    } else {
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
  std::string screen;
  for (const std::string& text : rows) screen += text + "\n";
  return screen;
}

TrackerInfo BootTracker() {
  return {"0042", "qm", true, "ZTQM-9.12", "ZTQM-1.05", 0x26013F37};
}

TrackerInfo AppTracker() {
  return {"FT12AB34", "ftdi", false, "ZTAPP-2.0", "", 0x1};
}

// One command's events: a tracker flashed, another restarted and pulled out, problems of a
// tracker, of the station and of the system, and the end.
std::vector<Event> OneCommand() {
  const TrackerInfo boot = BootTracker();
  const TrackerInfo app = AppTracker();
  const Outcome flashed{boot, "ZTQM-9.15", 0, "flashed", 2048, 0, 12.34};
  const Outcome restarted{app, "", -1, "restarted", 0, 0, 0};
  std::vector<Event> events = {
      [](StationOutput& o) { o.Note("waiting for 2 flashes"); },
      [=](StationOutput& o) { o.Found(boot); },
      [=](StationOutput& o) { o.Found(app); },
      [=](StationOutput& o) { o.Restarted(app, true); },
      [=](StationOutput& o) { o.Restarted(app, false); },
      [=](StationOutput& o) { o.Start(boot); },
  };
  for (const int percent : {0, 5, 10, 15, 20, 25, 30, 35, 35}) {
    events.push_back([=](StationOutput& o) { o.Progress(boot, percent); });
  }
  const std::vector<Event> rest = {
      [=](StationOutput& o) { o.Done(flashed); },
      [=](StationOutput& o) {
        o.Error(&app,
                "answered neither as its bootloader nor as its application, and a line "
                "this long is wrapped on a terminal");
      },
      [](StationOutput& o) { o.Error(nullptr, "station problem"); },
      [=](StationOutput& o) { o.Gone(app); },
      [](StationOutput& o) {
        o.Waiting("report lock", "/tmp/rows.csv", "another station is writing to it");
      },
      // A warning goes to stderr past the queue: what was queued before it is out first.
      [](StationOutput& o) { o.WaitWritten(); },
      [](StationOutput& o) { o.DeviceListsWatched("no udev"); },
      [](StationOutput& o) {
        o.DriverMissing("ftdi", "libftd2xx.so", "", "no FTDI driver library");
      },
      [](StationOutput& o) { o.Complaint("ztflash: a complaint"); },
      [](StationOutput& o) { o.Problem("a problem"); },
      [](StationOutput& o) { o.WaitWritten(); },
      [](StationOutput& o) { o.Warning("a warning"); },
      [=](StationOutput& o) {
        o.Finish({flashed, restarted}, Summary{1, 0, 1, 0, "", 1});
      },
  };
  events.insert(events.end(), rest.begin(), rest.end());
  return events;
}

const char kTable[] = R"(serial    lib   result     seconds  firmware before -> image
0042      qm    flashed       12.3  ZTQM-9.12 -> ZTQM-9.15
FT12AB34  ftdi  restarted      0.0  ZTAPP-2.0 -> -
flashed 1, failed 0, restarted 1
)";

const char kStderrLines[] =
    R"(ztflash: waiting for the report lock of /tmp/rows.csv (another station is writing to it)
ztflash: the system's device notifications are not available (no udev); watching the device lists once a second instead
ztflash: a complaint
ztflash: a problem
ztflash: a warning
)";

}  // namespace

// Plain lines for a pipe, the table alone with --quiet (fitted to a terminal's width when
// stdout is one), JSON lines.
TEST(StationOutputTest, EachModePrintsWhatScriptsRead) {
  const std::string plain = std::string(R"(waiting for 2 flashes
found 0042  qm    boot  firmware ZTQM-9.12     bootloader ZTQM-1.05     0x26013F37
found FT12AB34  ftdi  app   firmware ZTAPP-2.0     bootloader -             0x00000001
FT12AB34 ftdi: restarting into its bootloader; it will be identified again in a moment
FT12AB34 ftdi: restarted into its bootloader; unplug it and plug it in again
0042 qm: flashing
0042 qm: 0%
0042 qm: 10%
0042 qm: 20%
0042 qm: 30%
0042 qm: flashed (code 0, 12.3 s)
error: FT12AB34 ftdi: answered neither as its bootloader nor as its application, and a line this long is wrapped on a terminal
error: station problem
FT12AB34 ftdi: unplugged
)") + kTable;
  const std::string json =
      R"({"event":"found","serial":"0042","library":"qm","mode":"boot","firmware":"ZTQM-9.12","bootloader":"ZTQM-1.05","processor_id":"0x26013F37"}
{"event":"found","serial":"FT12AB34","library":"ftdi","mode":"app","firmware":"ZTAPP-2.0","bootloader":"","processor_id":"0x00000001"}
{"event":"restarted","serial":"FT12AB34","library":"ftdi"}
{"event":"restarted","serial":"FT12AB34","library":"ftdi"}
{"event":"start","serial":"0042","library":"qm"}
{"event":"progress","serial":"0042","library":"qm","percent":0}
{"event":"progress","serial":"0042","library":"qm","percent":5}
{"event":"progress","serial":"0042","library":"qm","percent":10}
{"event":"progress","serial":"0042","library":"qm","percent":15}
{"event":"progress","serial":"0042","library":"qm","percent":20}
{"event":"progress","serial":"0042","library":"qm","percent":25}
{"event":"progress","serial":"0042","library":"qm","percent":30}
{"event":"progress","serial":"0042","library":"qm","percent":35}
{"event":"done","serial":"0042","library":"qm","result_code":0,"result":"flashed","parts_written":2048,"parts_protected":0,"seconds":12.34}
{"event":"error","serial":"FT12AB34","library":"ftdi","message":"answered neither as its bootloader nor as its application, and a line this long is wrapped on a terminal"}
{"event":"error","message":"station problem"}
{"event":"gone","serial":"FT12AB34","library":"ftdi"}
{"event":"waiting","for":"report lock","file":"/tmp/rows.csv"}
{"event":"hotplug","source":"device lists","reason":"no udev"}
{"event":"driver_missing","library":"ftdi","file":"libftd2xx.so","reason":"","message":"no FTDI driver library"}
{"event":"error","message":"a problem"}
{"event":"summary","flashed":1,"failed":0,"restarted":1,"report_rows_lost":0,"exit_status":1}
)";
  const std::string quietErr =
      R"(ztflash: the system's device notifications are not available (no udev); watching the device lists once a second instead
ztflash: a complaint
ztflash: a problem
ztflash: a warning
)";
  struct Case {
    OutputMode mode;
    int columns;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {OutputMode::Plain, 0, plain, kStderrLines},
      {OutputMode::Quiet, 0, kTable, quietErr},
      {OutputMode::Quiet, 40, R"(serial    lib   result     seconds
0042      qm    flashed       12.3
FT12AB34  ftdi  restarted      0.0
flashed 1, failed 0, restarted 1
)",
       quietErr},
      {OutputMode::Json, 0, json, "ztflash: a complaint\nztflash: a problem\nztflash: a warning\n"},
  };
  for (const Case& c : cases) {
    const Printed printed = PrintedBy(c.mode, c.columns, OneCommand());
    EXPECT_EQ(printed.Out, c.out) << static_cast<int>(c.mode) << " " << c.columns;
    EXPECT_EQ(printed.Err, c.err) << static_cast<int>(c.mode) << " " << c.columns;
  }
}

// On a terminal the lines above the block are wrapped to its width, warnings go there too, the
// block is redrawn in place, and the table below the block drops the versions that do not fit.
// The terminal shows the same whether it took every drawing of the block or only the last one.
TEST(StationOutputTest, TheLiveModeLeavesTheTerminalAsItAlwaysHas) {
  const std::string screen = R"(waiting for 2 flashes
error: FT12AB34 ftdi: answered neither as its bootloader
nor as its application, and a line this long is wrapped on
a terminal
error: station problem
ztflash: the system's device notifications are not
available (no udev); watching the device lists once a
second instead
ztflash: a warning
0042      qm    [#################]  100%  flashed (12.3 s)
FT12AB34  ftdi  [........................]    0%  unplugged

serial    lib   result     seconds
0042      qm    flashed       12.3
FT12AB34  ftdi  restarted      0.0
flashed 1, failed 0, restarted 1

)";
  for (const bool settle : {false, true}) {
    const Printed printed = PrintedBy(OutputMode::Live, 60, OneCommand(), settle);
    EXPECT_EQ(ScreenAfter(printed.Out), screen) << settle;
    EXPECT_EQ(printed.Err,
              "ztflash: waiting for the report lock of /tmp/rows.csv (another station is writing "
              "to it)\nztflash: a complaint\nztflash: a problem\n")
        << settle;
  }
}
