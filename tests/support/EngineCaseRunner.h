// The one runner of the engine's cases (EngineCases.h): each flash-run and identification case
// played over a channel that a test program gives, the scripted channel without a thread
// (tests/protocol) or the emulated bench (tests/workers), and judged by what the case states:
// what the tracker was sent, the lines, the run's end and the image's version, what was
// learnt of the tracker, and what its flash holds (FlashFacts, never the program's own reading
// of the image).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "protocol/DeviceScan.h"
#include "protocol/FlashRun.h"
#include "protocol/Identify.h"
#include "tests/support/EngineCases.h"
#include "tests/support/RecordingHost.h"
#include "usb/DevEntry.h"

namespace enginecases {

// A request in the short form that the cases state what a tracker was sent in: a text command as
// it is, a packet by its command's name, with the sector of an erase and the sector and address
// (hexadecimal) of a write.
inline std::string SentText(const Request& r) {
  if (r.IsText) return r.Text;
  const CommandInfo* info = FindCommand(r.Code);
  std::string item = info != nullptr ? info->Name : "code " + std::to_string(r.Code);
  if (r.Code == ERASE_SECTOR || r.Code == ERASE_SECTOR_2) {
    item += " " + std::to_string(r.Sector);
  } else if (r.Code == WRITE_PART || r.Code == WRITE_PART_2) {
    char address[16];
    std::snprintf(address, sizeof address, "%X", r.Address);
    item += " " + std::to_string(r.Sector) + " " + address;
  }
  return item;
}

// A channel that plays the tracker of one case at a time.
class CasePlayer {
 public:
  virtual ~CasePlayer() = default;
  // Whether this channel can play the tracker.
  virtual bool Plays(const Tracker& tracker) const = 0;
  // Sets the tracker up, alone, and returns its record as a scan finds it.
  virtual DevEntry Connect(const Tracker& tracker, const std::string& serial) = 0;
  // The requests the tracker took (SentText above), whether an open of it was tried, whether it is
  // open now, and its whole flash from address 0 (empty: the channel keeps none).
  virtual std::vector<std::string> Sent() const = 0;
  virtual bool TriedOpen() const = 0;
  virtual bool IsOpen() const = 0;
  virtual std::vector<uint8_t> Flash() const = 0;
};

// Every flash-run case that the channel plays, each with a tracker of its own on the case's
// processor.
inline void PlayFlashRunCases(CasePlayer& player) {
  int played = 0;
  for (const FlashRunCase& c : FlashRunCases()) {
    if (!player.Plays(c.Device)) continue;
    SCOPED_TRACE(c.Name);
    ++played;
    Tracker tracker = c.Device;
    tracker.CpuId = c.ProcessorId;
    DevEntry dev = player.Connect(tracker, std::to_string(kRunSerial));
    AsBootloaderRecord(dev, c.ProcessorId, c.DeviceFirmware);
    RecordingHost events;
    events.Image = c.ImageFile;
    events.StartApp = c.StartApp;
    std::unique_ptr<FlashRun> run = events.NewRun(dev);
    if (c.StopFirst) run->RequestStop();
    events.Run(*run);

    EXPECT_EQ(player.Sent(), c.Sent);
    const std::vector<std::string> lines = events.Lines();
    if (c.WholeLog) {
      EXPECT_EQ(lines, c.Lines);
    } else {
      ASSERT_GE(lines.size(), c.Lines.size());
      EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.Lines.size()),
                                         lines.end()),
                c.Lines);
    }
    EXPECT_EQ(events.Loads(), 1);
    EXPECT_EQ(player.TriedOpen(), c.Opens) << "only a run that got as far as the device opens it";
    EXPECT_FALSE(player.IsOpen()) << "the device is closed at the end";
    EXPECT_TRUE(events.EndedLast(run.get())) << "the run's end is its last event";
    const std::optional<RunResult> ended = events.EndOf(run.get());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->ResultCode, c.Result);
    EXPECT_EQ(ended->LastResponse, c.LastResponse);
    if (c.Result != wrImageLoadFailed) {
      EXPECT_EQ(VersionKey(ended->ImageVersion), kImageVersionKey) << "the version of the image";
    }
    if (c.TotalParts) {
      EXPECT_EQ(ended->TotalParts, *c.TotalParts);
    }
    if (c.Result == wrOk && c.TotalParts) {
      EXPECT_EQ(ended->DoneParts, *c.TotalParts);
    }
    if (!c.Progress.empty()) {
      EXPECT_EQ(events.Progress(dev.SerialNumber()), c.Progress);
    }
    if (!c.FlashHoldsBody.empty()) {
      const std::vector<uint8_t> expected = FlashAfter(c, c.FlashHoldsBody);
      ASSERT_FALSE(expected.empty()) << "no stated layout of the case's processor";
      EXPECT_TRUE(player.Flash() == expected)
          << "flash differs from the image laid out over the device's sectors";
    }
  }
  EXPECT_GT(played, 0) << "the channel plays none of the cases";
}

// Every identification case that the channel plays, each with a tracker of its own.
inline void PlayIdentifyCases(CasePlayer& player) {
  int played = 0;
  for (const IdentifyCase& c : IdentifyCases()) {
    if (!player.Plays(c.Device)) continue;
    SCOPED_TRACE(c.Name);
    ++played;
    DevEntry dev = player.Connect(c.Device, std::to_string(kIdentifySerial));
    RecordingHost events;
    DeviceIdentification scan(events);

    EXPECT_EQ(IdentifyDevice(scan, dev), c.ErrorCode == 0);
    EXPECT_EQ(scan.ErrorCode, c.ErrorCode);
    EXPECT_EQ(dev.BootMode, c.BootMode);
    EXPECT_EQ(VersionKey(dev.FwVersion), c.Fw);
    EXPECT_EQ(VersionKey(dev.BootVersion), c.Boot);
    EXPECT_EQ(dev.ProcessorId, c.ProcessorId);
    EXPECT_EQ(dev.NeedReconnect, c.NeedReconnect);
    EXPECT_EQ(events.Lines(), c.Lines);
    EXPECT_EQ(player.Sent(), c.Sent);
    EXPECT_FALSE(player.IsOpen());
  }
  EXPECT_GT(played, 0) << "the channel plays none of the cases";
}

}  // namespace enginecases
