/*
 * Routes each control request to one of two benches: this process's bench of ftdi trackers, or the
 * program's own bench of qm trackers, which is reached over the program's socket. Answer parses
 * the request once and then chooses the target. `list` merges the device arrays of both benches.
 * `plug` goes by the device's driver. Every other command goes by an explicit driver filter or
 * else by where the serial is found. Here runs the request locally and then reconciles the bus, so
 * a change to an ftdi tracker has reached the bus before its reply returns.
 */
#include "emulator/UsbTierControl.h"

#include <nlohmann/json.hpp>

#include "emulator/ControlClient.h"
#include "emulator/ControlRequest.h"

namespace ztemu::usb {

namespace {

using detail::ControlReply;
using detail::RefusedReply;
using nlohmann::json;

// A reply that fails to parse, is not an object or lacks a devices array gives an empty array. A
// silent or garbled bench then adds no devices to a list instead of failing it.
json Devices(const std::string& line) {
  const json reply = json::parse(line, nullptr, false);
  if (!reply.is_object() || !reply.contains("devices") || !reply["devices"].is_array()) {
    return json::array();
  }
  return reply["devices"];
}

}  // namespace

ControlReply UsbTierControl::Answer(std::string_view request) {
  ControlRequest r;
  std::string error;
  if (!ParseControlRequest(request, r, error)) return RefusedReply(error);
  switch (r.Command) {
    case ControlCommand::List: {
      json devices = Devices(detail::RunControlRequest(r).Line);
      ControlExchange program;
      // Before the program has loaded libZTUSB.so it has no bench: it lists nothing yet.
      if (AskBench(programSocket_, std::string(request), program, error)) {
        for (const json& d : Devices(program.Line)) devices.push_back(d);
      }
      return {true,
              json{{"ok", true}, {"devices", devices}}.dump(-1, ' ', false,
                                                            json::error_handler_t::replace),
              {}};
    }
    case ControlCommand::Plug:
      return r.Device.Driver == Driver::Ftdi ? Here(r) : InTheProgram(request);
    default:
      break;
  }
  // An explicit driver decides alone. Without one, the serial is looked up on both sides, and a
  // serial found on both is refused rather than guessed.
  if (r.DriverFilter) return *r.DriverFilter == Driver::Ftdi ? Here(r) : InTheProgram(request);
  const bool here = FindDevice(Driver::Ftdi, r.Serial) >= 0;
  // This is false whenever the program's bench does not answer, so the request then falls to Here.
  const bool there = ProgramHasQm(r.Serial);
  if (here && there) {
    return RefusedReply("serial " + r.Serial + " is on both libraries: name one with --driver");
  }
  if (there) return InTheProgram(request);
  return Here(r);  // refuses a serial that is nowhere
}

ControlReply UsbTierControl::Here(const ControlRequest& r) {
  ControlReply reply = detail::RunControlRequest(r);
  bus_.Reconcile();
  return reply;
}

ControlReply UsbTierControl::InTheProgram(std::string_view request) {
  ControlExchange program;
  std::string error;
  if (!AskBench(programSocket_, std::string(request), program, error)) {
    return RefusedReply("the program's bench of qm trackers did not answer: " + error);
  }
  // ok is true only when the program's line parses as an object whose ok field is true. The line
  // and its payload are passed on unchanged.
  const json line = json::parse(program.Line, nullptr, false);
  return {line.is_object() && line.value("ok", false), program.Line,
          std::vector<uint8_t>(program.Payload.begin(), program.Payload.end())};
}

bool UsbTierControl::ProgramHasQm(const std::string& serial) {
  ControlExchange program;
  std::string error;
  if (!AskBench(programSocket_, R"({"command": "list"})", program, error)) return false;
  for (const json& d : Devices(program.Line)) {
    if (d.is_object() && d.value("serial", "") == serial && d.value("driver", "") == "qm") {
      return true;
    }
  }
  return false;
}

}  // namespace ztemu::usb
