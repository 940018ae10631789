// One virtual tracker: takes the byte stream the host writes, reassembles requests, carries
// them out on its flash and queues the answers. Not thread-safe; the bench locks each device.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "emulator/EmuControl.h"
#include "emulator/FlashFile.h"
#include "emulator/FlashGeometry.h"

namespace ztemu {

// What the bench has to do after the tracker took bytes from the host.
struct FeedResult {
  std::vector<RequestRecord> Requests;  // complete requests, in order of arrival
  // Answer bytes that reach the host only at the given monotonic microsecond, in order.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> Later;
  bool DisconnectNow = false;          // the device vanished without answering
  bool DisconnectWhenDrained = false;  // gone once the host has read what is queued
  bool Reenumerate = false;            // leaves the bus once drained, back in its bootloader later
  bool Hold = false;  // the write carried the part to hold (HoldPart): no answer until released
  // Empties it for the next write, keeping the room its lists have.
  void Clear() {
    Requests.clear();
    Later.clear();
    DisconnectNow = DisconnectWhenDrained = Reenumerate = Hold = false;
  }
};

class Tracker {
 public:
  static constexpr uint8_t kStatusOk = 128;
  static constexpr uint8_t kStatusBreach = 0x85;

  // The config belongs to the bench's device record; the tracker changes its mode in it.
  explicit Tracker(DeviceConfig& config);

  void Feed(const uint8_t* data, size_t length, uint64_t nowUs, std::deque<uint8_t>& answers,
            FeedResult& result);

  // A new plug-in: erased sectors, written parts and pending bytes are forgotten, the flash
  // keeps its contents, and a restart asked for in the previous session takes effect.
  void StartSession();
  // Bytes of an unfinished request are thrown away (a purge or a reset of the link).
  void DropPartialRequest();
  // The bench calls this after a test changed the config at run time.
  void ConfigChanged(const DeviceConfig& before);

  void SetHook(AnswerHook hook) { hook_ = std::move(hook); }
  const std::vector<uint8_t>& Flash() const { return flash_; }
  int Breaches() const { return breaches_; }
  int Discards() const { return discards_; }
  // Parts written with new bytes since the device was plugged in.
  int PartsWritten() const { return partsWritten_; }

 private:
  enum class Prefix { Text, Packet, Garbage };
  Prefix Classify() const;
  bool TextComplete(std::string& command) const;
  void HandleText(const std::string& command, uint64_t nowUs, std::deque<uint8_t>& answers,
                  FeedResult& result);
  void HandlePacket(uint64_t nowUs, std::deque<uint8_t>& answers, FeedResult& result);
  // Carries out a request that arrived intact; returns the answer, empty for none.
  std::vector<uint8_t> Execute(const uint8_t* packet, RequestRecord& rec, FeedResult& result);
  std::vector<uint8_t> Query(const RequestRecord& rec, const std::optional<std::string>& text);
  std::vector<uint8_t> Erase(const RequestRecord& rec);
  std::vector<uint8_t> Write(const uint8_t* payload, const RequestRecord& rec);
  std::vector<uint8_t> Breach(const RequestRecord& rec);
  int SectorIndexAt(uint16_t sector) const;  // -1 when the map has no such sector
  void DumpFlash() const;
  void NewFlash();
  void AcceptRestart(FeedResult& result);
  // Writes the changed bytes to the flash file, if the device has one.
  void Persist(size_t offset, size_t length, bool wholeSector);

  DeviceConfig& config_;
  const FlashMap* map_ = nullptr;
  std::vector<uint8_t> flash_;
  std::unique_ptr<FlashFile> file_;
  bool fileFailed_ = false;  // reported once
  bool flashTouched_ = false;
  std::vector<bool> erased_;   // by sector, this session
  std::vector<bool> written_;  // by 512-byte part of the flash, since its sector's erase
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> packet_;  // the request being handled, apart from pending_
  uint64_t lastByteUs_ = 0;
  bool bootAtNextSession_ = false;
  int acksDropped_ = 0;
  int partsAcked_ = 0;
  bool disconnectFired_ = false;
  int partsTaken_ = 0;  // write parts taken, for HoldPart
  bool holdFired_ = false;
  int breaches_ = 0;
  int discards_ = 0;
  int partsWritten_ = 0;
  AnswerHook hook_;
};

}  // namespace ztemu
