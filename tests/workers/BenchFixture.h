// Tests against the emulated bench: a fresh bench and a recording event sink per test, and short
// forms of what a device was sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "emulator/EmuControl.h"
#include "protocol/Packet.h"
#include "tests/support/BenchDrivers.h"
#include "tests/support/BenchPlug.h"
#include "tests/support/EngineCases.h"
#include "tests/support/RecordingHost.h"

class BenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(BenchTable(dkFtdi), nullptr)
        << "libftd2xx.so of the bench not loaded (LD_LIBRARY_PATH)";
    ASSERT_NE(BenchTable(dkQm), nullptr) << "libZTUSB.so of the bench not loaded (LD_LIBRARY_PATH)";
    ClearBench();
  }
  void TearDown() override { ClearBench(); }

  // No devices, no library faults, no hooks.
  static void ClearBench() { ztemu::Reset(); }

  static int Plug(ztemu::Driver driver, const std::string& serial,
                  const std::function<void(ztemu::DeviceConfig&)>& change = {}) {
    return PlugBenchDevice(driver, serial, change);
  }

  // Plugs the tracker of an engine case (tests/support/EngineCases.h): the bench's part of what
  // the scripted channel plays.
  static int Plug(const enginecases::Tracker& t, const std::string& serial) {
    const int id =
        Plug(t.Ftdi ? ztemu::Driver::Ftdi : ztemu::Driver::Qm, serial, [&](ztemu::DeviceConfig& c) {
          c.BootMode = t.BootMode;
          c.Firmware = t.Firmware;
          c.Bootloader = t.Bootloader;
          c.CpuId = t.CpuId;
          c.RestartAnswer = t.RestartAnswer;
          c.OpenFails = t.OpenFails;
          for (const auto& [sector, status] : t.EraseStatus)
            c.EraseStatus.BySector[sector] = status;
          for (const auto& [sector, status] : t.WriteStatus)
            c.WriteStatus.BySector[sector] = status;
          c.FlashFill = t.FlashFill;
          c.AnswerSplitAt = t.AnswerSplitAt;
          c.AnswerSplitMs = t.AnswerSplitMs;
        });
    if (t.Answer) {
      ztemu::SetAnswerHook(id, [answer = t.Answer](const ztemu::RequestRecord& r) {
        return answer({r.IsText, r.Text, r.Code, r.Sector, r.Address});
      });
    }
    return id;
  }
  // A record of the tracker, as found by a scan.
  static DevEntry Record(const enginecases::Tracker& t, const std::string& serial) {
    const DriverKind kind = t.Ftdi ? dkFtdi : dkQm;
    return DevEntry(serial, t.Ftdi ? kFtdiDevType : 1, kind, BenchTable(kind));
  }

  // Requests as the device took them: text commands as they are, packets by command name, with
  // the sector and address of erases and writes.
  static std::vector<std::string> Sent(int id) {
    std::vector<std::string> sent;
    for (const ztemu::RequestRecord& r : ztemu::Requests(id)) {
      if (r.IsText) {
        sent.push_back(r.Text);
        continue;
      }
      const CommandInfo* info = FindCommand(r.Code);
      std::string item = info ? info->Name : "code " + std::to_string(r.Code);
      if (r.Code == ERASE_SECTOR || r.Code == ERASE_SECTOR_2) {
        item += " " + std::to_string(r.Sector);
      } else if (r.Code == WRITE_PART || r.Code == WRITE_PART_2) {
        char address[16];
        std::snprintf(address, sizeof address, "%X", r.Address);
        item += " " + std::to_string(r.Sector) + " " + address;
      }
      sent.push_back(item);
    }
    return sent;
  }

  RecordingHost host;
};

// A bootloader answer: 14-byte header with the status, then the payload.
inline std::vector<uint8_t> Answer(uint16_t status, const std::vector<uint8_t>& payload,
                                   uint16_t sector = kNoSector, uint32_t address = 0) {
  std::vector<uint8_t> bytes = BuildPacket(status, sector, address, payload.data(), payload.size());
  return bytes;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}
