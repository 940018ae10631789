// ztflash on a slow terminal beside a redirected run: N trackers of the emulated bench flashed
// by `ztflash flash --report`, once with stdout redirected to a file and once on a
// pseudo-terminal whose reader takes RATE bytes a second (the live view). Prints, for each, the
// command's seconds, each tracker's flash seconds from the report (median and longest) and the
// bytes written, then one summary line:
//   redirected_s=X terminal_s=X flash_median_redirected_s=X flash_median_terminal_s=X
// Built with the tree:
//   build/bin/zt_bench_slowterminal [--devices 32] [--rate 4096] [--ztflash PATH]
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  double CommandS = 0;
  size_t Bytes = 0;
  int Exit = -1;
  std::vector<double> FlashS;  // the report's `seconds`, one a tracker
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The `seconds` column (the 13th) of every row after the header; no cell here holds a comma.
std::vector<double> ReportSeconds(const std::string& path) {
  std::ifstream file(path);
  std::vector<double> seconds;
  std::string line;
  std::getline(file, line);
  while (std::getline(file, line)) {
    std::stringstream cells(line);
    std::string cell;
    for (int column = 0; column < 13 && std::getline(cells, cell, ','); ++column) {
    }
    seconds.push_back(std::atof(cell.c_str()));
  }
  return seconds;
}

// Runs `argv` with stdout and stderr to `outPath`.
Outcome RunRedirected(std::vector<std::string> argv, const std::string& outPath) {
  Outcome outcome;
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (!std::freopen(outPath.c_str(), "w", stdout)) ::_exit(127);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.CommandS = Seconds(start);
  outcome.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream out(outPath, std::ios::binary | std::ios::ate);
  outcome.Bytes = static_cast<size_t>(out.tellg());
  return outcome;
}

// Runs `argv` on a pseudo-terminal of 100 x 50 whose reader takes `rate` bytes a second.
Outcome RunOnSlowTerminal(std::vector<std::string> argv, long rate) {
  Outcome outcome;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 50;
  const Clock::time_point start = Clock::now();
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  for (;;) {
    const double allowed = rate * Seconds(start) - static_cast<double>(outcome.Bytes);
    if (allowed < 1) {
      ::usleep(10000);
      continue;
    }
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, std::min<size_t>(sizeof buffer, size_t(allowed)));
    if (n <= 0) break;  // the program has ended
    outcome.Bytes += static_cast<size_t>(n);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.CommandS = Seconds(start);
  outcome.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::close(master);
  return outcome;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Longest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char* argv[]) {
  int devices = 32;
  long rate = 4096;
  std::string ztflash = ZT_FLASH_PATH;  // another build's, to compare
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--devices") devices = std::atoi(argv[i + 1]);
    if (option == "--rate") rate = std::atol(argv[i + 1]);
    if (option == "--ztflash") ztflash = argv[i + 1];
  }
  char folderTemplate[] = "/tmp/zt-slowterminal-XXXXXX";
  const char* folder = ::mkdtemp(folderTemplate);
  if (folder == nullptr) return 2;
  const std::string dir = folder;
  std::ofstream scenario(dir + "/bench.json");
  scenario << "{\"devices\": [";
  for (int i = 0; i < devices; ++i) {
    scenario << (i ? ", " : "") << "{\"driver\": \"" << (i % 2 ? "qm" : "ftdi")
             << "\", \"serial\": \"" << 7000 + i << "\"}";
  }
  scenario << "]}\n";
  scenario.close();
  ::setenv("LD_LIBRARY_PATH", ZT_EMU_DIR, 1);
  ::setenv("ZTEMU_SCENARIO", (dir + "/bench.json").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // a lock of its own
  ::setenv("TERM", "xterm", 1);

  const auto command = [&](const std::string& report) {
    return std::vector<std::string>{ztflash, "flash", "--report", dir + "/" + report};
  };
  Outcome redirected = RunRedirected(command("redirected.csv"), dir + "/redirected.out");
  redirected.FlashS = ReportSeconds(dir + "/redirected.csv");
  Outcome terminal = RunOnSlowTerminal(command("terminal.csv"), rate);
  terminal.FlashS = ReportSeconds(dir + "/terminal.csv");

  std::printf("ztflash flash, %d trackers (half FTDI, half maker's); terminal read at %ld B/s\n",
              devices, rate);
  std::printf("%-22s %6s %10s %14s %14s %10s\n", "output", "exit", "command s", "flash median s",
              "flash max s", "bytes");
  for (const auto& [name, o] :
       {std::pair{"redirected to a file", &redirected}, {"slow pseudo-terminal", &terminal}}) {
    std::printf("%-22s %6d %10.1f %14.2f %14.2f %10zu\n", name, o->Exit, o->CommandS,
                Median(o->FlashS), Longest(o->FlashS), o->Bytes);
  }
  std::printf(
      "redirected_s=%.1f terminal_s=%.1f flash_median_redirected_s=%.2f "
      "flash_median_terminal_s=%.2f\n",
      redirected.CommandS, terminal.CommandS, Median(redirected.FlashS), Median(terminal.FlashS));
  if (std::system(("rm -rf " + dir).c_str()) != 0)
    std::fprintf(stderr, "%s left behind\n", dir.c_str());
  const bool ok = redirected.Exit == 0 && terminal.Exit == 0 &&
                  static_cast<int>(redirected.FlashS.size()) == devices &&
                  static_cast<int>(terminal.FlashS.size()) == devices;
  return ok ? 0 : 1;
}
