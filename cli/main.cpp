// ztflash: the loader's engine on the command line, for production stations and scripts.
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "CliOptions.h"
#include "ExitStatus.h"
#include "FlashSession.h"
#include "ImageSource.h"
#include "ListSession.h"
#include "Report.h"
#include "StationOutput.h"
#include "Version.h"
#include "app/InstanceLock.h"
#include "app/TerminationSignals.h"

namespace {

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "ztflash: %s\nTry 'ztflash --help'.\n", problem.c_str());
  return kExitUsage;
}

TOutputMode ChooseOutputMode(const TCliOptions& options) {
  if (options.Json) return TOutputMode::Json;
  if (options.Quiet) return TOutputMode::Quiet;
  const char* term = std::getenv("TERM");
  const bool dumb = term == nullptr || std::string(term) == "dumb";
  return ::isatty(STDOUT_FILENO) && !dumb ? TOutputMode::Live : TOutputMode::Plain;
}

// The devices belong to one loader at a time: the window and ztflash take the same lock. A lock
// that cannot be had at all is no licence to go on: another loader could not see this one.
int TakeInstanceLock(TInstanceLock& lock) {
  switch (lock.Acquire()) {
    case TInstanceLock::TAcquire::Taken:
      return 0;
    case TInstanceLock::TAcquire::HeldByAnother:
      std::fprintf(stderr, "ztflash: %s holds the devices; try again when it has ended\n",
                   lock.Holder() == QLatin1String(kStationProgramName)
                       ? "another ztflash"
                       : "the loader's window (or another loader)");
      return kExitBusy;
    case TInstanceLock::TAcquire::Failed:
      break;
  }
  std::fprintf(stderr, "ztflash: the lock file %s cannot be used: %s\n",
               lock.LockFilePath().toLocal8Bit().constData(),
               lock.FailureReason().toLocal8Bit().constData());
  return kExitLockFailed;
}

template <typename TSession>
int Run(QCoreApplication& app, TSession& session) {
  TTerminationSignals termination;
  QObject::connect(&session, &TSession::Finished, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  bool interrupted = false;
  if constexpr (std::is_same_v<TSession, TFlashSession>) {
    QObject::connect(&termination, &TTerminationSignals::Requested, &session,
                     &TFlashSession::Interrupt);
  } else {
    // `list` holds no run: it ends at once; the session's end closes what the scan opened.
    QObject::connect(&termination, &TTerminationSignals::Requested, &app, [&interrupted, &app] {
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
  const std::vector<std::string> args(argv + 1, argv + argc);
  TCliOptions options;
  std::string error;
  if (args.empty()) {
    std::fputs(kCliHelp, stderr);
    return kExitUsage;
  }
  if (!ParseCliOptions(args, options, error)) return UsageError(error);
  if (options.Command == TCliCommand::Help) {
    std::fputs(kCliHelp, stdout);
    return 0;
  }
  if (options.Command == TCliCommand::Version) {
    std::printf("ztflash %s\n", kZtVersion);
    return 0;
  }

  // A log collector that goes away must not end the program mid-flash: writes to a closed
  // pipe fail instead, and the runs, their rows and the devices are seen to the end.
  ::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(kStationProgramName));

  TImageSource image;
  if (options.Command == TCliCommand::Flash) {
    if (!image.Load(options.ImagePath, error)) {
      std::fprintf(stderr, "ztflash: %s\n", error.c_str());
      return kExitUsage;
    }
    // An unwritable report is found before any tracker is touched.
    if (!options.ReportPath.empty() && !AppendReportLines(options.ReportPath, "", error)) {
      std::fprintf(stderr, "ztflash: report %s\n", error.c_str());
      return kExitUsage;
    }
  }

  TInstanceLock lock;
  if (const int busy = TakeInstanceLock(lock); busy != 0) return busy;

  if (options.Command == TCliCommand::List) {
    TListSession session(options);
    return Run(app, session);
  }
  TStationOutput output(ChooseOutputMode(options), stdout);
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) output.SetTerminalRows(size.ws_row);
  TFlashSession session(options, image, output);
  return Run(app, session);
}
