// The fixture of the tests against the emulated bench through the driver libraries that the
// program loads by name (LD_LIBRARY_PATH points at the emulated ones): a fresh bench and a
// recording event sink per test, trackers plugged as a config or an engine case describes them,
// their records as a scan makes them, and short forms of what a tracker was sent and called.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/EmuControl.h"
#include "tests/support/BenchDrivers.h"
#include "tests/support/BenchPlug.h"
#include "tests/support/EngineCaseRunner.h"
#include "tests/support/EngineCases.h"
#include "tests/support/RecordingHost.h"
#include "usb/DevEntry.h"

// A sector of the bench's default tracker (flashfacts::kCpu512K): 4 KiB at 0xA000.
inline constexpr uint16_t kSector = 10;
inline constexpr uint32_t kSectorStart = 0xA000;

inline std::string DriverName(DriverKind kind) {
  return kind == dkFtdi ? "Ftdi" : "Qm";
}

// The bench's default tracker on the library of that kind.
inline ztemu::DeviceConfig BenchDevice(DriverKind kind, const std::string& serial) {
  ztemu::DeviceConfig config;
  config.Driver = kind == dkFtdi ? ztemu::Driver::Ftdi : ztemu::Driver::Qm;
  config.Serial = serial;
  return config;
}

// Calls of one library function on a device, in order.
inline std::vector<ztemu::CallRecord> CallsOf(int id, const std::string& function) {
  std::vector<ztemu::CallRecord> calls;
  for (const ztemu::CallRecord& call : ztemu::CallLog(id)) {
    if (call.Function == function) calls.push_back(call);
  }
  return calls;
}

// The record of a listed tracker as a scan makes it, on the bench's library of that kind: FTDI
// records carry the FTDI device type, the maker's library its own (1 unless given).
inline DevEntry BenchRecord(DriverKind kind, const std::string& serial, uint16_t devType = 1) {
  return DevEntry({serial, devType}, *BenchTable(kind));
}

// Requests as a tracker of the bench took them (enginecases::SentText).
inline std::vector<std::string> BenchSent(int id) {
  std::vector<std::string> sent;
  for (const ztemu::RequestRecord& r : ztemu::Requests(id))
    sent.push_back(enginecases::SentText({r.IsText, r.Text, r.Code, r.Sector, r.Address}));
  return sent;
}

// Plugs the tracker of an engine case (tests/support/EngineCases.h): the bench's part of what
// the scripted channel plays.
inline int PlugCaseTracker(const enginecases::Tracker& t, const std::string& serial) {
  const int id = PlugBenchDevice(t.Ftdi ? ztemu::Driver::Ftdi : ztemu::Driver::Qm, serial,
                                 [&](ztemu::DeviceConfig& c) {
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

// The engine's cases played on the bench: each tracker plugged into a bench emptied for it.
class BenchCasePlayer : public enginecases::CasePlayer {
 public:
  bool Plays(const enginecases::Tracker& t) const override { return t.BenchPlays(); }
  DevEntry Connect(const enginecases::Tracker& t, const std::string& serial) override {
    ztemu::Reset();
    id_ = PlugCaseTracker(t, serial);
    return BenchRecord(t.Ftdi ? dkFtdi : dkQm, serial);
  }
  std::vector<std::string> Sent() const override { return BenchSent(id_); }
  bool TriedOpen() const override {
    return !CallsOf(id_, "FT_OpenEx").empty() || !CallsOf(id_, "QM_OpenDevice").empty();
  }
  bool IsOpen() const override { return ztemu::IsOpen(id_); }
  std::vector<uint8_t> Flash() const override { return ztemu::ReadFlash(id_); }

 private:
  int id_ = -1;
};

class BenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(BenchTable(dkFtdi), nullptr)
        << "libftd2xx.so of the bench not loaded (is LD_LIBRARY_PATH set?)";
    ASSERT_NE(BenchTable(dkQm), nullptr)
        << "libZTUSB.so of the bench not loaded (is LD_LIBRARY_PATH set?)";
    ClearBench();
  }
  void TearDown() override { ClearBench(); }

  // No devices, no library faults, no hooks.
  static void ClearBench() { ztemu::Reset(); }

  static int Plug(ztemu::Driver driver, const std::string& serial,
                  const std::function<void(ztemu::DeviceConfig&)>& change = {}) {
    return PlugBenchDevice(driver, serial, change);
  }
  static int Plug(const enginecases::Tracker& t, const std::string& serial) {
    return PlugCaseTracker(t, serial);
  }
  static std::vector<std::string> Sent(int id) { return BenchSent(id); }

  RecordingHost host;
};
