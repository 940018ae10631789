// Scenario files: a JSON object {"devices": [...]}, one object per virtual tracker. Keys not
// known here are ignored so that scenario files may carry notes or keys of later versions.
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "emulator/Bench.h"
#include "emulator/EmuControl.h"
#include "emulator/ScenarioJson.h"

namespace ztemu {

namespace {

using nlohmann::json;

// Longest serial text each library's list entry can hold before its closing zero byte.
constexpr size_t kFtdiSerialMaxChars = 15;
constexpr size_t kQmSerialMaxChars = 20;
constexpr size_t kFtdiDescriptionMaxChars = 63;
// A tracker that takes longer than this to come back has not come back.
constexpr int64_t kReenumerateMaxMs = 600'000;

// The latency timer of an ftdi device whose scenario names none (see SetDefaultFtdiLatencyMs).
std::atomic<uint8_t> defaultFtdiLatencyMs{0};

// Parse error whose message starts with the offending key; ParseScenario puts the device index in
// front of it, ParseDeviceJson passes it on as it is.
struct Bad {
  std::string message;
};

// Example: Fail("serial", "missing") throws the message "serial": missing.
[[noreturn]] void Fail(const std::string& key, const std::string& what) {
  throw Bad{"\"" + key + "\": " + what};
}

std::string Text(const json& v, const std::string& key) {
  if (!v.is_string()) Fail(key, "expected a text");
  return v.get<std::string>();
}

// A JSON null clears the value; anything else must be text.
std::optional<std::string> TextOrNull(const json& v, const std::string& key) {
  if (v.is_null()) return std::nullopt;
  return Text(v, key);
}

// Both bounds are inclusive: with 0..255, a value of 256 fails with the message "out of range
// 0..255".
int64_t Integer(const json& v, const std::string& key, int64_t lo, int64_t hi) {
  if (!v.is_number_integer()) Fail(key, "expected a whole number");
  const int64_t n = v.get<int64_t>();
  if (n < lo || n > hi) {
    Fail(key, "out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  }
  return n;
}

bool Flag(const json& v, const std::string& key) {
  if (!v.is_boolean()) Fail(key, "expected true or false");
  return v.get<bool>();
}

// "0x26013F37"; a plain number is taken as well.
uint32_t ProcessorId(const json& v, const std::string& key) {
  // A plain number may be any value from 0 to 0xFFFFFFFF.
  if (v.is_number_integer()) return static_cast<uint32_t>(Integer(v, key, 0, 0xFFFFFFFFll));
  const std::string s = Text(v, key);
  // Three to ten characters means "0x" followed by one to eight digits, so the value always fits
  // in 32 bits. Example: "0x1F" gives 1 * 16 + 15 = 31.
  if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) {
    Fail(key, "expected \"0x\" and up to 8 hexadecimal digits");
  }
  uint32_t id = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      Fail(key, "expected \"0x\" and up to 8 hexadecimal digits");
    }
    id = id * 16 + static_cast<uint32_t>(digit);
  }
  return id;
}

constexpr int64_t kStatusMax = 0xFFFF;

// A plain number becomes the status of every sector; an object gives statuses by sector index,
// with "*" setting the default for sectors not listed. Example: {"*": 0, "3": 5} yields 5 for
// sector 3 and 0 for every other sector.
StatusRule Status(const json& v, const std::string& key) {
  StatusRule rule;
  if (v.is_number_integer()) {
    rule.Default = static_cast<int>(Integer(v, key, 0, kStatusMax));
    return rule;
  }
  if (!v.is_object()) Fail(key, "expected a status or an object of statuses by sector");
  for (const auto& [sector, status] : v.items()) {
    const std::string itemKey = key + "." + sector;
    const int value = static_cast<int>(Integer(status, itemKey, 0, kStatusMax));
    if (sector == "*") {
      rule.Default = value;
      continue;
    }
    size_t used = 0;
    int index = -1;
    try {
      // std::stoi may read only a prefix, so the whole key must be consumed: "3a" stops after one
      // character and fails, "-1" fails as negative, and text with no number throws and fails.
      index = std::stoi(sector, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != sector.size() || sector.empty() || index < 0) {
      Fail(itemKey, "a sector index or \"*\" expected as the key");
    }
    rule.BySector[index] = value;
  }
  return rule;
}

// Reads driver and serial first, because the serial's length limit and the ftdi latency default
// depend on the driver; every other key is optional, and keys not listed below are skipped without
// error.
DeviceConfig Device(const json& d) {
  if (!d.is_object()) throw Bad{"expected an object"};
  DeviceConfig c;
  if (!d.contains("driver")) Fail("driver", "missing");
  const std::string driver = Text(d["driver"], "driver");
  if (driver == "ftdi") {
    c.Driver = Driver::Ftdi;
  } else if (driver == "qm") {
    c.Driver = Driver::Qm;
  } else {
    Fail("driver", "expected \"ftdi\" or \"qm\"");
  }
  if (!d.contains("serial")) Fail("serial", "missing");
  c.Serial = Text(d["serial"], "serial");
  // Set before the key loop so that an explicit latency_ms overrides it.
  if (c.Driver == Driver::Ftdi) c.LatencyMs = defaultFtdiLatencyMs;
  const size_t serialMax = c.Driver == Driver::Ftdi ? kFtdiSerialMaxChars : kQmSerialMaxChars;
  if (c.Serial.size() > serialMax) {
    Fail("serial", "longer than " + std::to_string(serialMax) + " characters");
  }

  for (const auto& [key, v] : d.items()) {
    if (key == "description") {
      c.Description = Text(v, key);
      // The description limit is checked for devices of either driver.
      if (c.Description.size() > kFtdiDescriptionMaxChars) Fail(key, "longer than 63 characters");
    } else if (key == "dev_type") {
      c.DevType = static_cast<uint16_t>(Integer(v, key, 0, 0xFFFF));
    } else if (key == "mode") {
      const std::string mode = Text(v, key);
      if (mode != "boot" && mode != "app") Fail(key, "expected \"boot\" or \"app\"");
      c.BootMode = mode == "boot";
    } else if (key == "firmware") {
      c.Firmware = TextOrNull(v, key);
    } else if (key == "bootloader") {
      c.Bootloader = TextOrNull(v, key);
    } else if (key == "cpu_id") {
      c.CpuId = v.is_null() ? std::nullopt : std::optional<uint32_t>(ProcessorId(v, key));
    } else if (key == "restart_answer") {
      c.RestartAnswer = TextOrNull(v, key);
    } else if (key == "open_fails") {
      // true: every open fails; a number N: the first N opens fail, then the device opens.
      if (v.is_number_integer()) {
        c.OpenFailsFirst = static_cast<int>(Integer(v, key, 0, INT32_MAX));
      } else {
        c.OpenFails = Flag(v, key);
      }
    } else if (key == "enumerating_ms") {
      c.EnumeratingMs = static_cast<uint32_t>(Integer(v, key, 0, 600'000));
    } else if (key == "erase_status") {
      c.EraseStatus = Status(v, key);
    } else if (key == "write_status") {
      c.WriteStatus = Status(v, key);
    } else if (key == "drop_acks") {
      c.DropAcks = static_cast<int>(Integer(v, key, 0, INT32_MAX));
    } else if (key == "disconnect_after_parts") {
      c.DisconnectAfterParts =
          v.is_null() ? std::nullopt
                      : std::optional<int>(static_cast<int>(Integer(v, key, 0, INT32_MAX)));
    } else if (key == "hold_part") {
      // The lower bound is 1 because the tracker counts write requests from one and compares for
      // equality, so 0 could never match.
      c.HoldPart = v.is_null()
                       ? std::nullopt
                       : std::optional<int>(static_cast<int>(Integer(v, key, 1, INT32_MAX)));
    } else if (key == "release_file") {
      c.ReleaseFile = v.is_null() ? std::string() : Text(v, key);
    } else if (key == "answer_split_at") {
      // A split point from 1 byte up to 1 MiB; null means the whole answer goes out at once.
      c.AnswerSplitAt =
          v.is_null() ? std::nullopt
                      : std::optional<uint32_t>(static_cast<uint32_t>(Integer(v, key, 1, 1 << 20)));
    } else if (key == "answer_split_ms") {
      c.AnswerSplitMs = static_cast<uint32_t>(Integer(v, key, 0, 60'000));
    } else if (key == "flash_fill") {
      c.FlashFill = static_cast<uint8_t>(Integer(v, key, 0, 255));
    } else if (key == "flash_dump") {
      // Null gives an empty path, and the tracker skips dumps and file mirroring when the path is
      // empty.
      c.FlashDump = v.is_null() ? std::string() : Text(v, key);
    } else if (key == "flash_file") {
      c.FlashFile = v.is_null() ? std::string() : Text(v, key);
    } else if (key == "after_restart") {
      const std::string after = Text(v, key);
      if (after == "stay") {
        c.AfterRestart = AfterRestart::Stay;
      } else if (after == "boot") {
        c.AfterRestart = AfterRestart::Boot;
      } else if (after == "reenumerate") {
        c.AfterRestart = AfterRestart::Reenumerate;
      } else {
        Fail(key, "expected \"stay\", \"boot\" or \"reenumerate\"");
      }
    } else if (key == "reenumerate_ms") {
      c.ReenumerateMs = static_cast<int>(Integer(v, key, 0, kReenumerateMaxMs));
    } else if (key == "latency_ms") {
      c.LatencyMs = static_cast<uint8_t>(Integer(v, key, 0, 255));
    }
  }
  return c;
}

}  // namespace

// A sector listed by index gets its own status, any other sector gets the default.
int StatusRule::For(int sector) const {
  const auto it = BySector.find(sector);
  return it == BySector.end() ? Default : it->second;
}

// Fills out only when every device parses, so on failure the caller's list is unchanged; the error
// names the zero-based device index. Example: a missing serial in the third device gives: device
// 2: "serial": missing.
bool ParseScenario(const std::string& text, std::vector<DeviceConfig>& out, std::string& error) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    error = std::string("not valid JSON: ") + e.what();
    return false;
  }
  if (!doc.is_object()) {
    error = "the scenario must be a JSON object";
    return false;
  }
  if (!doc.contains("devices") || !doc["devices"].is_array()) {
    error = "the scenario needs a list \"devices\"";
    return false;
  }
  std::vector<DeviceConfig> devices;
  size_t index = 0;
  try {
    // index counts the devices parsed so far, which at a throw is the failing device's position.
    for (const auto& d : doc["devices"]) {
      devices.push_back(Device(d));
      ++index;
    }
  } catch (const Bad& bad) {
    error = "device " + std::to_string(index) + ": " + bad.message;
    return false;
  }
  out = std::move(devices);
  return true;
}

namespace detail {

// Affects only devices parsed after the call; devices already built keep the latency they got.
void SetDefaultFtdiLatencyMs(uint8_t ms) {
  defaultFtdiLatencyMs = ms;
}

// Unlike ParseScenario, this also turns nlohmann exceptions into an error message; out is assigned
// only after the device has parsed in full.
bool ParseDeviceJson(const nlohmann::json& device, DeviceConfig& out, std::string& error) {
  try {
    out = ztemu::Device(device);
  } catch (const Bad& bad) {
    error = bad.message;
    return false;
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

bool ParseScenarioFile(const std::string& path, std::vector<DeviceConfig>& out,
                       std::string& error) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened leaves the stream failed, which is reported here instead of
  // parsing an empty text.
  text << file.rdbuf();
  if (!file) {
    error = "cannot read the file";
    return false;
  }
  return ParseScenario(text.str(), out, error);
}

}  // namespace detail

}  // namespace ztemu
