// ztemu: controls the emulated tracker bench of another process through its control socket
// (the host was started with ZTEMU_CONTROL=PATH).
//
//   ztemu --socket PATH list
//   ztemu --socket PATH plug '{"driver": "ftdi", "serial": "1001"}'
//   ztemu --socket PATH unplug|replug [--driver ftdi|qm] SERIAL
//   ztemu --socket PATH dump [--driver ftdi|qm] SERIAL FILE
//   ztemu --socket PATH release [--driver ftdi|qm] SERIAL
//
// Exit status: 0 done, 1 refused by the bench (no such tracker, a bad device, a file that
// cannot be written), 2 usage error or no bench at PATH.

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Version.h"
#include "emulator/ControlClient.h"

namespace {

using nlohmann::json;
using ztemu::AskBench;
using ztemu::ControlExchange;

// These exit statuses are the contract stated in the usage text: 0 done, 1 refused, 2 usage error
// or no bench.
constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: ztemu --socket PATH COMMAND\n"
    "commands:\n"
    "  list                                   the bench's trackers, one line each\n"
    "  plug 'JSON'                            plug in one scenario device\n"
    "  unplug [--driver ftdi|qm] SERIAL       pull a tracker out\n"
    "  replug [--driver ftdi|qm] SERIAL       plug it in again (its flash kept)\n"
    "  dump [--driver ftdi|qm] SERIAL FILE    write the tracker's whole flash to FILE\n"
    "  release [--driver ftdi|qm] SERIAL      let go the write it holds (hold_part)\n"
    "exit status: 0 done, 1 refused, 2 usage error or no bench at PATH\n";

// Prints the problem, when given, and then the usage text to stderr. It returns the usage status
// so a caller can return its result directly.
int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "ztemu: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// Renders one reply field for printing: a string as its own text, any other JSON value serialized,
// and a missing key as "?". For example, parts_written 3 prints as "3" and an absent state as "?".
std::string Text(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return "?";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Prints one tab-separated line per device object in the reply's devices array. Non-object entries
// are skipped, and a reply without an array prints nothing. A missing open prints "closed", and
// the held field is appended only when it is true.
void PrintList(const json& reply) {
  const auto devices = reply.find("devices");
  if (devices == reply.end() || !devices->is_array()) return;
  for (const json& d : *devices) {
    if (!d.is_object()) continue;
    std::printf("%s\t%s\t%s\t%s\t%s\tparts_written=%s%s\n", Text(d, "driver").c_str(),
                Text(d, "serial").c_str(), Text(d, "state").c_str(), Text(d, "mode").c_str(),
                d.value("open", false) ? "open" : "closed", Text(d, "parts_written").c_str(),
                d.value("held", false) ? "\theld" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --help and --version are recognised only as the first argument, before --socket is required.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (!args.empty() && args[0] == "--version") {
    std::printf("ztemu %s\n", kZtVersion);
    return kExitDone;
  }
  // --socket PATH must come first and the command third; everything after the command is that
  // command's own arguments.
  if (args.size() < 3 || args[0] != "--socket") return Usage("--socket PATH and a command");
  const std::string socketPath = args[1];
  const std::string command = args[2];
  std::vector<std::string> rest(args.begin() + 3, args.end());

  json request = {{"command", command}};
  std::string dumpFile;
  if (command == "list") {
    if (!rest.empty()) return Usage("list takes no arguments");
  } else if (command == "plug") {
    if (rest.size() != 1) return Usage("plug takes one scenario device as JSON");
    request["device"] = rest[0];
  } else if (command == "unplug" || command == "replug" || command == "dump" ||
             command == "release") {
    // --driver is accepted only directly after the command and together with its value. For
    // example, "unplug --driver qm 1001" sends driver qm and serial 1001.
    if (rest.size() >= 2 && rest[0] == "--driver") {
      if (rest[1] != "ftdi" && rest[1] != "qm") return Usage("--driver is ftdi or qm");
      request["driver"] = rest[1];
      rest.erase(rest.begin(), rest.begin() + 2);
    }
    const size_t wanted = command == "dump" ? 2 : 1;
    // A serial that is empty or begins with '-' is refused, which catches a misplaced option such
    // as a --driver given without its value.
    if (rest.size() != wanted || rest[0].empty() || rest[0][0] == '-') {
      return Usage(command == "dump" ? "dump takes SERIAL FILE" : "a SERIAL is needed");
    }
    request["serial"] = rest[0];
    if (command == "dump") dumpFile = rest[1];
  } else {
    return Usage(("unknown command " + command).c_str());
  }

  ControlExchange exchange;
  std::string error;
  // A bench that cannot be reached at PATH exits with the usage status (2), not as a refusal.
  if (!AskBench(socketPath, request.dump(-1, ' ', false, json::error_handler_t::replace), exchange,
                error)) {
    std::fprintf(stderr, "ztemu: %s\n", error.c_str());
    return kExitUsage;
  }
  const json reply = json::parse(exchange.Line, nullptr, false);
  // Only a reply whose ok is true counts as done. Otherwise the bench's error text is printed and
  // the command exits as refused.
  if (!reply.value("ok", false)) {
    std::fprintf(stderr, "ztemu: refused: %s\n", Text(reply, "error").c_str());
    return kExitRefused;
  }

  if (command == "list") {
    PrintList(reply);
  } else if (command == "dump") {
    // The flash arrives as the exchange's binary payload, not inside the JSON line. The file is
    // truncated first, and a failed open, write or close shows in the stream state checked after
    // close.
    const std::string& flash = exchange.Payload;
    std::ofstream out(dumpFile, std::ios::binary | std::ios::trunc);
    out.write(flash.data(), static_cast<std::streamsize>(flash.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "ztemu: cannot write %s\n", dumpFile.c_str());
      return kExitRefused;
    }
  }
  return kExitDone;
}
