// ztflash: the loader's engine on the command line, for production stations and scripts.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "CliFrontEnd.h"
#include "CliOptions.h"
#include "CommandDeadline.h"
#include "DoctorSession.h"
#include "ExitStatus.h"
#include "FlashSession.h"
#include "ListSession.h"
#include "StationChecks.h"
#include "StationOutput.h"
#include "TrackerInfo.h"
#include "Version.h"
#include "firmware/DeviceText.h"
#include "platform/CommandLine.h"
#include "platform/DynamicLibrary.h"
#include "platform/Terminal.h"
#include "platform/TerminationSignals.h"
#include "station/DisplayText.h"
#include "station/InstanceLock.h"
#include "station/LoaderRefusal.h"
#include "station/RunImage.h"
#include "station/ShutdownRequests.h"

namespace {

// A resize of the terminal is looked for this often, and the live lines fitted to it.
constexpr int kResizeCheckIntervalMs = 100;

// The terminal's size when stdout is one; false otherwise.
bool TerminalSize(int& columns, int& rows) {
  const std::optional<platform::TerminalSize> size = platform::StdoutTerminalSize();
  if (!size) return false;
  columns = size->Columns;
  rows = size->Rows;
  return true;
}

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "ztflash: %s\nTry 'ztflash --help'.\n", problem.c_str());
  return kExitUsage;
}

OutputMode ChooseOutputMode(const CliOptions& options) {
  if (options.Json) return OutputMode::Json;
  if (options.Quiet) return OutputMode::Quiet;
  const char* term = std::getenv("TERM");
  const bool dumb = term == nullptr || std::string(term) == "dumb";
  // A terminal that cannot redraw in place (an old Windows console) gets plain lines.
  return platform::StdoutIsTerminal() && !dumb && platform::EnableTerminalEscapes()
             ? OutputMode::Live
             : OutputMode::Plain;
}

// The devices belong to one loader at a time: the window and ztflash take the same lock. A lock
// that cannot be had at all is no licence to go on: another loader could not see this one.
int TakeInstanceLock(InstanceLock& lock) {
  const LoaderRefusal refusal = RefusalFor(lock, lock.Acquire(), LoaderFrontEnd::Ztflash);
  if (refusal.Reason == SecondLoader::None) return 0;
  std::fprintf(stderr, "%s\n", refusal.Text.toUtf8().constData());
  return refusal.ExitStatus;
}

template <typename Session>
int Run(QCoreApplication& app, Session& session, ShutdownRequests& termination) {
  QObject::connect(&session, &Session::Finished, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  bool interrupted = false;
  if constexpr (std::is_same_v<Session, FlashSession>) {
    QObject::connect(&termination, &ShutdownRequests::Requested, &session,
                     &FlashSession::Interrupt);
  } else {
    // `list` holds no run: it ends at once; the session's end closes what the scan opened.
    QObject::connect(&termination, &ShutdownRequests::Requested, &app, [&interrupted, &app] {
      interrupted = true;
      app.quit();
    });
  }
  if (!session.Start()) return session.ExitStatus();
  QCoreApplication::exec();
  return interrupted ? kExitSignalled : session.ExitStatus();
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::RestrictLibrarySearchToTrustedFolders();
  // Paths as the program holds them (UTF-8 on Windows, whatever the ANSI code page).
  std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  CliOptions options;
  std::string error;
  if (args.empty()) {
    std::fputs(kCliHelp, stderr);
    return kExitUsage;
  }
  if (!ParseCliOptions(args, options, error)) return UsageError(error);
  if (options.Command == CliCommand::Help) {
    std::fputs(kCliHelp, stdout);
    return 0;
  }
  if (options.Command == CliCommand::Version) {
    std::printf("ztflash %s\n", kZtVersion);
    return 0;
  }

  // A log collector that goes away must not end the program mid-flash: writes to a closed
  // pipe fail instead, and the runs, their rows and the devices are seen to the end.
  platform::IgnoreBrokenPipes();
  platform::UseUtf8Output();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(kStationProgramName));
  // Watched from here on: a signal ends every wait of the command, the checks' included, and a
  // signal that comes while the lock is taken waits for the event loop and ends the command as
  // any signal does (130).
  ShutdownRequests termination;
  // --timeout counts from the start, and bounds every wait.
  const CommandDeadline deadline(options.TimeoutS, [&termination] { return termination.Asked(); });
  StationOutput output(ChooseOutputMode(options), stdout);

  // doctor takes the loader's lock itself, only while it looks at the trackers.
  if (options.Command == CliCommand::Doctor) return RunDoctor(options, stdout);

  // The image is read once, checked, and written by every run of the command.
  RunImage image;
  if (options.Command == CliCommand::Flash) {
    const std::string shownImage = Text8ToUtf8(ReplaceControlBytes(options.ImagePath));
    if (!options.ImagePath.empty()) {
      image.UseFile([&options, shownImage] {
        return RunImage::FileName{options.ImagePath, shownImage};
      });
    }
    if (!image.Fix(error)) {
      std::fprintf(stderr, "ztflash: %s\n", error.c_str());
      // The day's log gets the window's own lines of the failed load.
      if (!options.LogDir.empty() &&
          !WriteStationLogLines(options.LogDir, image.Source().LoadLines())) {
        std::fprintf(stderr, "ztflash: the log file in %s could not be written\n",
                     options.LogDir.c_str());
      }
      return kExitUsage;
    }
    // The image a line was given, and no other: checked before any tracker is touched.
    if (!options.ImageSha256.empty() && image.Source().Sha256() != options.ImageSha256) {
      std::fprintf(stderr,
                   "ztflash: the image %s has SHA-256 %s, not the %s that --image-sha256 asks "
                   "for\n",
                   image.Builtin() ? "built into the program" : shownImage.c_str(),
                   image.Source().Sha256().c_str(), options.ImageSha256.c_str());
      return kExitUsage;
    }
    // A report or a log that cannot be written is found before any tracker is touched.
    const platform::KeepWaiting reportWait = deadline.Wait([&output, &options] {
      output.Waiting("report lock", options.ReportPath, "another station is writing to it");
    });
    if ((!options.ReportPath.empty() && !CheckReportFile(options.ReportPath, error, reportWait)) ||
        (!options.LogDir.empty() && !CheckLogDir(options.LogDir, error))) {
      output.Complaint("ztflash: " + error);
      output.WaitWritten();
      return termination.Asked() ? kExitSignalled : kExitUsage;
    }
  }

  InstanceLock lock;
  if (const int busy = TakeInstanceLock(lock); busy != 0) return busy;

  if (options.Command == CliCommand::List) {
    ListSession session(options);
    return Run(app, session, termination);
  }
  int columns = 0;
  int rows = 0;
  QTimer resizeCheck;
  if (TerminalSize(columns, rows)) {
    output.SetTerminalSize(columns, rows);
    output.SetTerminalSizeSource(&TerminalSize);
    platform::WatchTerminalResizes();
    QObject::connect(&resizeCheck, &QTimer::timeout, [&output] {
      int newColumns = 0;
      int newRows = 0;
      if (!platform::TerminalResizedSinceAsked()) return;
      if (TerminalSize(newColumns, newRows)) output.Resized(newColumns, newRows);
    });
    resizeCheck.start(kResizeCheckIntervalMs);
  }
  FlashSession session(options, image, output, deadline);
  const int status = Run(app, session, termination);
  if (status == kExitSignalled && !output.Written()) {
    // A signal ended the wait for a reader that does not take the output (a pipe nobody reads, a
    // terminal on hold): the work is done and recorded; leave without waiting for it. Any other
    // end (no driver library) waits for its last lines: the output's end writes them.
    lock.Release();
    std::_Exit(status);
  }
  return status;
}
