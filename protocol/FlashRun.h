// One flashing run: lays the image out over the device's sectors, checks that it suits the
// device, then erases and writes every sector that holds data and closes with FINISH_OK or
// FINISH_FAIL. It tells what it does through an event sink: its lines, its progress and, last,
// its end. The body runs on a thread of its own (Start) or on the caller's (Execute).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "EngineEvents.h"
#include "SectorMap.h"
#include "WriteResult.h"
#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"
#include "usb/DevConnection.h"
#include "usb/DevEntry.h"

constexpr uint32_t kClosingAnswerTimeoutMs = 100;  // FINISH_OK, FINISH_FAIL, START_APP
constexpr uint32_t kClosingAnswerMaxBytes = 1024;

// The image one run writes, as its load left it. Never changed once made.
struct FlashImage {
  bool Loaded = false;  // false: the load failed, and Blocks mean nothing
  FirmwareBlockList Blocks;
  FirmwareVersion Version;  // as far as the load read it
};

class FlashRun {
 public:
  // An image that did not load (null, or not Loaded) ends the run with code 1 before it touches
  // the device. The run reads the record's identity and talks to the device over a connection of
  // its own, which it closes by its end. `startApp`, when given, is read as the run closes (the
  // option as it stands then) and must outlive the run.
  FlashRun(const DevEntry& device, std::shared_ptr<const FlashImage> image,
           const std::atomic<bool>* startApp = nullptr);
  // Asks a running body to stop and waits for its thread.
  ~FlashRun();
  FlashRun(const FlashRun&) = delete;
  FlashRun& operator=(const FlashRun&) = delete;

  // Runs the body on a thread of its own; `sink` must outlive it.
  void Start(EventSink& sink);
  // The body on the caller's thread: steps 1 to 11, ending with the run-ended event.
  void Execute(EventSink& sink);
  // Waits for the thread that Start made; nothing without one.
  void Join();
  // Asks the run to stop between sectors (any thread, also before it starts).
  void RequestStop() { stop_.request_stop(); }
  bool StopRequested() const { return stop_.stop_requested(); }
  // The outcome as one value, once the body has ended (after Execute, Join, or its run-ended
  // event, which carries the same).
  RunResult Result() const;
  // What a scan keeps to stop this run from its own thread.
  std::stop_source StopSource() const { return stop_; }

  // Not owned; outlives the run, which only reads it.
  const DevEntry* const Device;

 private:
  void Flash();  // steps 6 to 10: the device open, the sector loop, the closing command
  bool EraseSector(int32_t i);
  bool WriteSector(int32_t i);
  bool SendClosingCommand(uint16_t code);  // false when the request could not be written
  void EmitProgress();
  void Log(LogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int32_t Ms() const;  // milliseconds since startTick_, for the "(% 6d)" stamps

  RunResult result_;       // filled by the body
  DevConnection channel_;  // the run's own: no other thread opens, uses or closes it
  const std::shared_ptr<const FlashImage> image_;
  const std::atomic<bool>* const startApp_;
  std::stop_source stop_;
  EventSink* sink_ = nullptr;  // set by Execute
  uint32_t startTick_ = 0;
  const SectorMap* sectorMap_ = nullptr;
  std::vector<uint8_t> flat_;  // the image laid out over the whole map
  int emittedPercent_ = -1;    // the last percentage emitted in this run
  std::jthread thread_;
};
