// A device channel for tests without a device, a bench or a thread: a driver table whose device
// answers each request as a script says, fails on demand, and records what it was sent; the
// tracker of an engine case keeps a flash too. Reads never wait: an answer is there at once or
// not at all.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/EngineEvents.h"
#include "tests/support/EngineCaseRunner.h"
#include "tests/support/EngineCases.h"
#include "usb/DevConnection.h"
#include "usb/DevEntry.h"
#include "usb/DriverTable.h"

class ScriptedChannel : public DriverTable {
 public:
  // The answer to the request, or nullopt for none. `attempt` counts the requests whose writing
  // began, from 0.
  using AnswerScript = std::function<std::optional<std::vector<uint8_t>>(
      const std::vector<uint8_t>& request, size_t attempt)>;

  ScriptedChannel();

  ListOutcome List(std::vector<ListedDevice>& listed,
                   const std::function<bool()>& stopRequested) const override;
  bool Open(DevConnection& dev) const override;
  void Close(DevConnection& dev) const override;
  int Read(DevConnection& dev, uint8_t* buffer, uint32_t capacity,
           uint32_t timeoutMs) const override;
  bool WritePiece(DevConnection& dev, const uint8_t* data, uint32_t length,
                  uint32_t& written) const override;

  // What a bootloader on a 256 x 512-byte processor answers: every erase and write acknowledged
  // with status 128, its versions and its identifier; nothing to text commands and closings.
  static std::optional<std::vector<uint8_t>> Bootloader(const std::vector<uint8_t>& request);
  // The acknowledgement of an erase or write request, echoing its sector and address.
  static std::vector<uint8_t> Ack(const std::vector<uint8_t>& request, uint16_t status);
  static std::vector<uint8_t> QueryAnswer(const std::string& payload);

  // Answers as the tracker of an engine case (tests/support/EngineCases.h) does: the scripted
  // channel's part of what the emulated bench plays. A tracker on a processor that
  // tests/support/FlashFacts.h lays out keeps a flash of that size, full of its fill: an erase
  // it acknowledges with 128 erases the sector that starts at the request's address, a write it
  // acknowledges so holds the request's bytes; a request answered in its place changes nothing.
  void Play(const enginecases::Tracker& tracker);

  // The requests as the device took them, each whole, in the short form of
  // enginecases::SentText.
  std::vector<std::string> Sent() const;
  // The tracker's whole flash from address 0; empty when it keeps none.
  const std::vector<uint8_t>& Flash() const { return flash_; }

  AnswerScript Script;
  bool OpenFails = false;
  std::set<size_t> LostAttempts;  // requests whose first piece is not written
  mutable bool IsOpen = false;
  mutable int Opens = 0;  // the opens that succeeded or were tried

 private:
  void Complete() const;  // a whole request has arrived: record it, queue its answer

  mutable std::vector<std::vector<uint8_t>> requests_;
  mutable std::vector<uint8_t> arriving_;
  mutable std::deque<uint8_t> answer_;
  mutable size_t attempts_ = 0;
  mutable std::vector<uint8_t> flash_;
};

// A device record on the scripted channel: the maker's library, serial 30 unless given.
DevEntry ScriptedDevice(const ScriptedChannel& channel, const std::string& serialText = "30");

// The engine's cases played on the scripted channel: each tracker on a channel of its own.
class ScriptedCasePlayer : public enginecases::CasePlayer {
 public:
  bool Plays(const enginecases::Tracker& t) const override { return t.ScriptPlays(); }
  DevEntry Connect(const enginecases::Tracker& t, const std::string& serial) override;
  std::vector<std::string> Sent() const override { return channel_->Sent(); }
  bool TriedOpen() const override { return channel_->Opens > 0; }
  bool IsOpen() const override { return channel_->IsOpen; }
  std::vector<uint8_t> Flash() const override { return channel_->Flash(); }

 private:
  std::unique_ptr<ScriptedChannel> channel_;
};
