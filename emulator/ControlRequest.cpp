/*
 * Turns one request text into a ControlRequest, or refuses it with a message instead of throwing.
 * The text is checked for size, then for nesting depth by a cheap scan, and only then parsed with
 * exceptions off. Parse checks the command and its fields, handing a plug's device to
 * ParseDeviceJson. out is assigned only once the whole request is valid.
 */
#include "emulator/ControlRequest.h"

#include <nlohmann/json.hpp>

#include "emulator/ScenarioJson.h"

namespace ztemu {

namespace {

using nlohmann::json;

// Deeper nesting than any request needs is refused before the parser builds it.
constexpr int kMaxDepth = 16;

// Counts brackets outside strings, skipping escaped characters inside them, and returns at the
// first level past kMaxDepth: 17 '[' in a row return true at the seventeenth.
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

bool ReadDriver(const json& v, std::optional<Driver>& out, std::string& error) {
  // Only these exact lowercase texts are accepted; any other value or type is refused.
  if (v.is_string() && v.get<std::string>() == "ftdi") {
    out = Driver::Ftdi;
  } else if (v.is_string() && v.get<std::string>() == "qm") {
    out = Driver::Qm;
  } else {
    error = "\"driver\": expected \"ftdi\" or \"qm\"";
    return false;
  }
  return true;
}

bool ReadDevice(const json& v, DeviceConfig& out, std::string& error) {
  json device = v;
  // A text device is parsed as JSON itself, without exceptions.
  if (v.is_string()) {
    device = json::parse(v.get<std::string>(), nullptr, false);
    if (device.is_discarded()) {
      error = "the device is not valid JSON";
      return false;
    }
  }
  if (!device.is_object()) {
    error = "the device must be a JSON object";
    return false;
  }
  return detail::ParseDeviceJson(device, out, error);
}

bool Parse(const json& doc, ControlRequest& out, std::string& error) {
  if (!doc.is_object()) {
    error = "a request is a JSON object";
    return false;
  }
  const auto command = doc.find("command");
  if (command == doc.end() || !command->is_string()) {
    error = "the request names no \"command\"";
    return false;
  }
  const std::string name = command->get<std::string>();
  ControlRequest r;
  if (name == "list") {
    r.Command = ControlCommand::List;
  } else if (name == "plug") {
    r.Command = ControlCommand::Plug;
    const auto device = doc.find("device");
    if (device == doc.end()) {
      error = "plug needs a \"device\"";
      return false;
    }
    if (!ReadDevice(*device, r.Device, error)) return false;
  } else if (name == "unplug" || name == "replug" || name == "dump" || name == "release") {
    r.Command = name == "unplug"    ? ControlCommand::Unplug
                : name == "replug"  ? ControlCommand::Replug
                : name == "release" ? ControlCommand::Release
                                    : ControlCommand::Dump;
    const auto serial = doc.find("serial");
    // A missing, non-text or empty serial is refused.
    if (serial == doc.end() || !serial->is_string() || serial->get<std::string>().empty()) {
      error = name + " needs a \"serial\" text";
      return false;
    }
    r.Serial = serial->get<std::string>();
    const auto driver = doc.find("driver");
    // A null driver counts as absent, leaving DriverFilter empty so that trackers of both
    // libraries match.
    if (driver != doc.end() && !driver->is_null() && !ReadDriver(*driver, r.DriverFilter, error)) {
      return false;
    }
  } else {
    // The echoed name is cut to its first 40 bytes, so the error stays short whatever the request
    // holds.
    error = "unknown command \"" + name.substr(0, 40) + "\"";
    return false;
  }
  out = std::move(r);
  return true;
}

}  // namespace

bool ParseControlRequest(std::string_view text, ControlRequest& out, std::string& error) {
  if (text.size() > kControlRequestMaxBytes) {
    error = "the request is longer than " + std::to_string(kControlRequestMaxBytes) + " bytes";
    return false;
  }
  if (TooDeep(text)) {
    error = "the request nests deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  // With exceptions off, bad JSON yields a discarded value instead of a throw.
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) {
    error = "the request is not valid JSON";
    return false;
  }
  // Anything thrown while reading the fields, for instance by ParseDeviceJson, becomes the error
  // text.
  try {
    return Parse(doc, out, error);
  } catch (const std::exception& e) {
    error = std::string("bad request: ") + e.what();
    return false;
  }
}

}  // namespace ztemu
