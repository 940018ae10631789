// Scenario files: every key with its default, every key set, and refusals that name the key.
#include <gtest/gtest.h>

#include "emulator/EmuControl.h"

namespace {

using ztemu::DeviceConfig;
using ztemu::Driver;
using ztemu::ParseScenario;

// Parses the JSON and records a failure with the parser's message if it is refused; it returns
// whatever the parse left in out.
std::vector<DeviceConfig> DevicesOf(const std::string& json) {
  std::vector<DeviceConfig> out;
  std::string error;
  EXPECT_TRUE(ParseScenario(json, out, error)) << error;
  return out;
}

// Only driver and serial are given; every other field must keep its default.
TEST(Scenario, OmittedKeysTakeTheirDefaults) {
  const auto devices = DevicesOf(
      R"({"devices": [{"driver": "ftdi", "serial": "1001"}, {"driver": "qm", "serial": "7"}]})");
  ASSERT_EQ(devices.size(), 2u);
  const DeviceConfig& d = devices[0];
  EXPECT_EQ(d.Driver, Driver::Ftdi);
  EXPECT_EQ(devices[1].Driver, Driver::Qm);
  EXPECT_EQ(d.Serial, "1001");
  EXPECT_EQ(d.Description, "Zemtrak");
  EXPECT_EQ(d.DevType, 1);
  EXPECT_TRUE(d.BootMode);
  EXPECT_EQ(d.Firmware, "ZTQM-9.12");
  EXPECT_EQ(d.Bootloader, "ZTQM-1.05");
  EXPECT_EQ(d.CpuId, 0x26013F37u);
  EXPECT_EQ(d.RestartAnswer, "STARTED");
  EXPECT_FALSE(d.OpenFails);
  // With no erase_status key, every sector gets 128; sector 12 is only a sample.
  EXPECT_EQ(d.EraseStatus.For(12), 128);
  EXPECT_EQ(d.WriteStatus.For(0), 128);
  EXPECT_EQ(d.DropAcks, 0);
  // Absent means nullopt here, not zero.
  EXPECT_EQ(d.DisconnectAfterParts, std::nullopt);
  EXPECT_EQ(d.FlashFill, 0xFF);
  EXPECT_EQ(d.FlashDump, "");
  EXPECT_EQ(d.HoldPart, std::nullopt);
  EXPECT_EQ(d.LatencyMs, 0);
}

// Sets every key at once and adds the unknown keys "note" and "colour", which must be ignored.
TEST(Scenario, EveryKeyIsRead) {
  const auto devices = DevicesOf(R"({"note": "unknown keys are ignored", "devices": [{
    "driver": "qm", "serial": "00123", "description": "Other", "dev_type": 513, "mode": "app",
    "firmware": "ZTRX-3.04", "bootloader": null, "cpu_id": "0x400fe000", "restart_answer": null,
    "open_fails": true, "erase_status": {"12": 131, "*": 138}, "write_status": 129,
    "drop_acks": 2, "disconnect_after_parts": 5, "flash_fill": 0, "flash_dump": "/tmp/x.bin",
    "hold_part": 3, "release_file": "go", "colour": "blue"}]})");
  ASSERT_EQ(devices.size(), 1u);
  const DeviceConfig& d = devices[0];
  EXPECT_EQ(d.Driver, Driver::Qm);
  EXPECT_EQ(d.Serial, "00123");
  EXPECT_EQ(d.Description, "Other");
  EXPECT_EQ(d.DevType, 513);
  // "mode": "app" clears BootMode.
  EXPECT_FALSE(d.BootMode);
  EXPECT_EQ(d.Firmware, "ZTRX-3.04");
  EXPECT_EQ(d.Bootloader, std::nullopt);
  // A lowercase hexadecimal string with "0x" is accepted.
  EXPECT_EQ(d.CpuId, 0x400FE000u);
  EXPECT_EQ(d.RestartAnswer, std::nullopt);
  EXPECT_TRUE(d.OpenFails);
  // An erase_status object maps sector numbers to statuses, and "*" sets the status for every
  // other sector: 12 gives 131, 13 gives 138.
  EXPECT_EQ(d.EraseStatus.For(12), 131);
  EXPECT_EQ(d.EraseStatus.For(13), 138);
  // A plain number for write_status applies to every sector.
  EXPECT_EQ(d.WriteStatus.For(12), 129);
  EXPECT_EQ(d.DropAcks, 2);
  EXPECT_EQ(d.DisconnectAfterParts, 5);
  EXPECT_EQ(d.FlashFill, 0);
  EXPECT_EQ(d.FlashDump, "/tmp/x.bin");
  EXPECT_EQ(d.HoldPart, 3);
  EXPECT_EQ(d.ReleaseFile, "go");

  // null clears optional fields, and an empty description stays empty instead of taking the
  // default. A number for open_fails counts the opens that fail rather than failing them all.
  const auto nulls = DevicesOf(
      R"({"devices": [{"driver": "ftdi", "serial": "1", "firmware": null, "cpu_id": null,
         "disconnect_after_parts": null, "flash_dump": null, "description": "",
         "latency_ms": 16, "open_fails": 3, "enumerating_ms": 250}]})");
  EXPECT_EQ(nulls[0].Firmware, std::nullopt);
  EXPECT_EQ(nulls[0].CpuId, std::nullopt);
  EXPECT_EQ(nulls[0].DisconnectAfterParts, std::nullopt);
  EXPECT_EQ(nulls[0].Description, "");
  EXPECT_EQ(nulls[0].LatencyMs, 16);
  EXPECT_FALSE(nulls[0].OpenFails) << "a number: only the first opens fail";
  EXPECT_EQ(nulls[0].OpenFailsFirst, 3);
  EXPECT_EQ(nulls[0].EnumeratingMs, 250u);
  // An empty device array is a valid, empty bench.
  EXPECT_TRUE(DevicesOf(R"({"devices": []})").empty());
}

// Each malformed scenario must be refused with an error that contains the given word. The cases
// cover truncated JSON, a top level that is not an object, a misspelt "device", a missing or
// unknown driver, and a missing, non-string or 16-character serial. They also cover an unknown
// mode, a cpu_id without "0x" or with a non-hex digit, a non-numeric status key, a status given as
// a string, a fill of 256, negative counts, hold_part 0 and latency_ms 256.
TEST(Scenario, BrokenScenariosAreRefusedWithTheReason) {
  struct Case {
    const char* json;
    const char* mention;
  };
  const Case cases[] = {
      {R"({"devices": [)", "JSON"},
      {R"([])", "object"},
      {R"({"device": []})", "devices"},
      {R"({"devices": [{"serial": "1"}]})", "driver"},
      {R"({"devices": [{"driver": "usb", "serial": "1"}]})", "driver"},
      {R"({"devices": [{"driver": "ftdi"}]})", "serial"},
      {R"({"devices": [{"driver": "ftdi", "serial": 12}]})", "serial"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1234567890123456"}]})", "serial"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "mode": "bootloader"}]})", "mode"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "cpu_id": "26013F37"}]})", "cpu_id"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "cpu_id": "0x2601ZF37"}]})", "cpu_id"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "erase_status": {"x": 1}}]})",
       "erase_status"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "write_status": "128"}]})",
       "write_status"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "flash_fill": 256}]})", "flash_fill"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "drop_acks": -1}]})", "drop_acks"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "hold_part": 0}]})", "hold_part"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "open_fails": "yes"}]})", "open_fails"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "open_fails": -1}]})", "open_fails"},
      {R"({"devices": [{"driver": "ftdi", "serial": "1", "latency_ms": 256}]})", "latency_ms"},
  };
  for (const Case& c : cases) {
    // Starts with one element, so any change that a refused parse makes to out shows as a
    // different size.
    std::vector<DeviceConfig> out(1);
    std::string error;
    EXPECT_FALSE(ParseScenario(c.json, out, error)) << c.json;
    EXPECT_NE(error.find(c.mention), std::string::npos) << c.json << " -> " << error;
    EXPECT_EQ(out.size(), 1u) << "a refused scenario leaves the output alone";
  }
}

// Without after_restart a device stays in its application (Stay) with a 1000 ms restart time and
// no flash file. null for flash_file is accepted and gives the default.
TEST(Scenario, RestartAndFlashFileKeys) {
  const auto d = DevicesOf(R"({"devices": [
    {"driver": "ftdi", "serial": "1"},
    {"driver": "ftdi", "serial": "2", "after_restart": "boot", "flash_file": "/tmp/f.bin"},
    {"driver": "qm", "serial": "3", "after_restart": "reenumerate", "reenumerate_ms": 250},
    {"driver": "qm", "serial": "4", "after_restart": "stay", "flash_file": null}]})");
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].AfterRestart, ztemu::AfterRestart::Stay);
  EXPECT_EQ(d[0].ReenumerateMs, 1000);
  EXPECT_EQ(d[0].FlashFile, "");
  EXPECT_EQ(d[1].AfterRestart, ztemu::AfterRestart::Boot);
  EXPECT_EQ(d[1].FlashFile, "/tmp/f.bin");
  EXPECT_EQ(d[2].AfterRestart, ztemu::AfterRestart::Reenumerate);
  EXPECT_EQ(d[2].ReenumerateMs, 250);
  EXPECT_EQ(d[3].AfterRestart, ztemu::AfterRestart::Stay);

  // An unknown restart kind, a negative restart time and a flash_file that is not a string are
  // each refused.
  for (const char* bad : {R"({"devices": [{"driver": "qm", "serial": "3", "after_restart": "x"}]})",
                          R"({"devices": [{"driver": "qm", "serial": "3", "reenumerate_ms": -1}]})",
                          R"({"devices": [{"driver": "qm", "serial": "3", "flash_file": 1}]})"}) {
    std::vector<DeviceConfig> out;
    std::string error;
    EXPECT_FALSE(ParseScenario(bad, out, error)) << bad;
  }
}

// A good scenario replaces the bench, and here the second device gets id 1. A refused text or a
// missing file leaves the two devices in place, and Reset empties the bench.
TEST(Scenario, LoadingReplacesTheBenchOnlyWhenTheScenarioIsGood) {
  ASSERT_TRUE(ztemu::LoadScenarioText(
      R"({"devices": [{"driver": "ftdi", "serial": "1"}, {"driver": "qm", "serial": "2"}]})"));
  EXPECT_EQ(ztemu::DeviceIds().size(), 2u);
  EXPECT_EQ(ztemu::FindDevice(Driver::Qm, "2"), 1);
  std::string error;
  EXPECT_FALSE(ztemu::LoadScenarioText(R"({"devices": 5})", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ztemu::DeviceIds().size(), 2u);
  EXPECT_FALSE(ztemu::LoadScenarioFile("/nonexistent/scenario.json", &error));
  ztemu::Reset();
  EXPECT_TRUE(ztemu::DeviceIds().empty());
}

}  // namespace
