// ztemu-usb: runs a program against the real Linux USB stack (the system's libudev, libusb-1.0
// and libftdi1) with the bench's ftdi trackers as USB devices behind an emulated FT232R, under
// umockdev. The qm trackers stay with the stand-in libZTUSB.so in the program's own process.
//
//   ztemu-usb [--control PATH] SCENARIO.json -- COMMAND [ARG...]
//
// Exit status: COMMAND's (128 + N when a signal N ended it), 2 for a usage error or a scenario
// it cannot serve.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Version.h"
#include "emulator/Bench.h"
#include "emulator/ControlServer.h"
#include "emulator/ScenarioJson.h"
#include "emulator/UsbBus.h"
#include "emulator/UsbTierControl.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kExitUsage = 2;
constexpr int kExitNotRun = 127;  // COMMAND could not be started, as a shell says
constexpr int kSignalExitBase = 128;
// An FT232R's latency timer at power-on, until the host sets another.
constexpr uint8_t kPowerOnLatencyMs = 16;
constexpr char kPreload[] = "libumockdev-preload.so.0";
// Set once ztemu-usb runs under the preload itself: umockdev's udev events are read from the
// testbed by libudev in this process, so its /sys must be the testbed's too.
constexpr char kUnderPreload[] = "ZTEMU_USB_UNDER_PRELOAD";
// The stand-in driver libraries that must not reach COMMAND: its FTDI trackers are the real
// libftdi1's.
const char* const kStandInFtdiLibraries[] = {"libftdi1.so.2", "libftd2xx.so"};
// What the program under test loads for its qm trackers: the stand-in and its bench.
const char* const kQmLibraries[] = {"libZTUSB.so", "libztemubench.so"};

constexpr char kUsage[] =
    "usage: ztemu-usb [--control PATH] SCENARIO.json -- COMMAND [ARG...]\n"
    "Runs COMMAND with the scenario's ftdi trackers as USB devices (FT232R) under umockdev,\n"
    "reached through the system's libudev, libusb-1.0 and libftdi1; its qm trackers through\n"
    "the stand-in libZTUSB.so. COMMAND runs with ZTLOADER_HOTPLUG=udev.\n"
    "  --control PATH   serve `ztemu --socket PATH list|plug|unplug|replug|dump`\n"
    "exit status: COMMAND's, or 2 for a usage error or a scenario that cannot be served\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "ztemu-usb: %s\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

pid_t child = -1;

// Signals sent to ztemu-usb alone (kill, a test ending its process) reach COMMAND too; one
// from the terminal reached the whole foreground group already.
void Forward(int signal, siginfo_t* info, void*) {
  if (child > 0 && info->si_code != SI_KERNEL) ::kill(child, signal);
}

struct Options {
  std::string control;
  std::string scenario;
  std::vector<std::string> command;
};

bool ParseArguments(int argc, char** argv, Options& o, std::string& problem) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a == "--control") {
      if (++i >= argc) {
        problem = "--control needs a PATH";
        return false;
      }
      o.control = argv[i];
    } else if (!a.empty() && a[0] == '-') {
      problem = "unknown option " + a;
      return false;
    } else if (o.scenario.empty()) {
      o.scenario = a;
    } else {
      problem = "one SCENARIO.json, then -- and the command";
      return false;
    }
  }
  if (o.scenario.empty()) problem = "a SCENARIO.json is needed";
  for (++i; i < argc; ++i) o.command.emplace_back(argv[i]);
  if (problem.empty() && o.command.empty()) problem = "-- and a COMMAND are needed";
  return problem.empty();
}

// The scenario's qm devices as JSON, for the program's own bench.
std::string QmScenario(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  json qm = json::array();
  const json doc = json::parse(text.str(), nullptr, false);
  for (const json& d : doc["devices"]) {
    if (d.value("driver", "") == "qm") qm.push_back(d);
  }
  return json{{"devices", qm}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// LD_LIBRARY_PATH for COMMAND: the folder of the qm libraries first, then the inherited
// folders that hold no stand-in FTDI library.
std::string LibraryPath(const std::string& qmFolder) {
  std::string path = qmFolder;
  const char* inherited = std::getenv("LD_LIBRARY_PATH");
  std::stringstream folders(inherited ? inherited : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    bool standIn = false;
    for (const char* name : kStandInFtdiLibraries) {
      std::error_code ec;
      if (fs::exists(fs::path(folder) / name, ec)) standIn = true;
    }
    if (!standIn) path += ":" + folder;
  }
  return path;
}

// A temporary folder of ztemu-usb's own, removed with it.
class WorkFolder {
 public:
  WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ztemu-usb.XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

int Run(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  child = ::fork();
  if (child < 0) {
    std::perror("ztemu-usb: fork");
    return kExitUsage;
  }
  if (child == 0) {
    // Without ztemu-usb its devices are gone, and so must the program be.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "ztemu-usb: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(kExitNotRun);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return kExitUsage;
  }
  child = -1;
  if (WIFSIGNALED(status)) return kSignalExitBase + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("ztemu-usb %s\n", kZtVersion);
    return 0;
  }
  Options o;
  std::string problem;
  if (!ParseArguments(argc, argv, o, problem)) return Usage(problem);
  if (!std::getenv(kUnderPreload)) {
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string preloads =
        std::string(kPreload) + (preload && *preload ? std::string(":") + preload : "");
    ::setenv("LD_PRELOAD", preloads.c_str(), 1);
    ::setenv(kUnderPreload, "1", 1);
    ::unsetenv("UMOCKDEV_DIR");
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "ztemu-usb: cannot start itself under %s: %s\n", kPreload,
                 std::strerror(errno));
    return kExitUsage;
  }
  ::unsetenv(kUnderPreload);

  // This process's bench holds the ftdi trackers of the scenario given here, nothing else.
  ::unsetenv("ZTEMU_SCENARIO");
  ztemu::detail::SetDefaultFtdiLatencyMs(kPowerOnLatencyMs);
  std::vector<ztemu::DeviceConfig> devices;
  std::string error;
  if (!ztemu::detail::ParseScenarioFile(o.scenario, devices, error)) {
    std::fprintf(stderr, "ztemu-usb: scenario %s: %s\n", o.scenario.c_str(), error.c_str());
    return kExitUsage;
  }
  std::vector<ztemu::DeviceConfig> ftdi;
  for (const ztemu::DeviceConfig& d : devices) {
    if (d.Driver == ztemu::Driver::Ftdi) ftdi.push_back(d);
  }

  std::error_code ec;
  const fs::path ownFolder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  WorkFolder work;
  if (work.Path().empty()) {
    std::perror("ztemu-usb: a temporary folder");
    return kExitUsage;
  }
  const fs::path qmFolder = fs::path(work.Path()) / "lib";
  fs::create_directory(qmFolder, ec);
  for (const char* name : kQmLibraries) {
    fs::create_symlink(ownFolder / name, qmFolder / name, ec);
    if (ec || !fs::exists(ownFolder / name)) {
      std::fprintf(stderr, "ztemu-usb: %s is missing beside ztemu-usb\n", name);
      return kExitUsage;
    }
  }
  const std::string qmScenario = (fs::path(work.Path()) / "qm.json").string();
  std::ofstream(qmScenario) << QmScenario(o.scenario);
  const std::string programSocket = (fs::path(work.Path()) / "qm.sock").string();

  ztemu::detail::Bench::Get().Replace(ftdi);
  ztemu::usb::UsbBus bus;
  bus.Reconcile();
  bus.Watch();
  ztemu::usb::UsbTierControl control(bus, programSocket);
  if (!o.control.empty() &&
      !ztemu::detail::StartControlServer(
          o.control, [&control](std::string_view request) { return control.Answer(request); })) {
    return kExitUsage;
  }

  // LD_PRELOAD already names umockdev's preload first, and UMOCKDEV_DIR the testbed.
  ::setenv("LD_LIBRARY_PATH", LibraryPath(qmFolder.string()).c_str(), 1);
  ::setenv("ZTEMU_SCENARIO", qmScenario.c_str(), 1);
  if (o.control.empty()) {
    ::unsetenv("ZTEMU_CONTROL");
  } else {
    ::setenv("ZTEMU_CONTROL", programSocket.c_str(), 1);
  }
  ::setenv("ZTLOADER_HOTPLUG", "udev", 1);

  struct sigaction forward {};
  forward.sa_sigaction = Forward;
  forward.sa_flags = SA_SIGINFO | SA_RESTART;
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(s, &forward, nullptr);
  const int status = Run(o.command);
  // No request may reach the bus while it goes.
  if (!o.control.empty()) ::unlink(o.control.c_str());
  return status;
}
