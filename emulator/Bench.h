// The bench behind the two emulated driver libraries and the control interface: the virtual
// trackers, the handles the libraries gave out, the logs and the faults of the libraries.
// Internal to the emulator.
//
// Locking: the bench's reader/writer lock guards only its tables (devices, handles, settings) and
// is never held while a device's mutex is taken. Each device has its own mutex, so devices never
// wait for each other. A device's mutex is recursive because answer hooks run under it and may call
// the control interface.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/Sync.h"

#include "emulator/ChipBuffer.h"
#include "emulator/EmuControl.h"
#include "emulator/Tracker.h"

namespace ztemu::detail {

// Monotonic microseconds.
uint64_t NowUs();

// Reads and parses a scenario file.
bool ParseScenarioFile(const std::string& path, std::vector<DeviceConfig>& out, std::string& error);

struct Device {
  Device(int id, const DeviceConfig& config) : Id(id), Config(config), Track(Config) { PlugChip(); }
  // A plug-in: the FTDI chip starts with the scenario's latency timer and an empty buffer, and
  // the library enumerates the device anew.
  void PlugChip() {
    PluggedAtUs = NowUs();
    Chip.Plug(Config.Driver == Driver::Ftdi ? Config.LatencyMs : 0, PluggedAtUs);
  }
  // The library is still enumerating it (enumerating_ms since its plug-in).
  bool Enumerating() const {
    return Config.Driver == Driver::Ftdi && Config.EnumeratingMs > 0 &&
           NowUs() - PluggedAtUs < uint64_t{Config.EnumeratingMs} * 1000;
  }
  // The rest of a cut answer that the tracker sends now goes into the chip; bytes the tracker
  // sent that the chip lets go reach the host's queue.
  void SettleChip() {
    const uint64_t nowUs = NowUs();
    while (!Later.empty() && Later.front().first <= nowUs) {
      std::deque<uint8_t> piece(Later.front().second.begin(), Later.front().second.end());
      Later.pop_front();
      Chip.Send(piece, nowUs, Rx);
    }
    Chip.Advance(nowUs, Rx);
  }
  // Bytes the tracker sends at `dueUs`, after everything it is still to send.
  void QueueLater(uint64_t dueUs, std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    const uint64_t after = Later.empty() ? 0 : Later.back().first;
    Later.emplace_back(std::max(dueUs, after), std::move(bytes));
  }
  // Answers made now wait behind the rest of an earlier answer that is still to be sent.
  void SendLater(uint64_t nowUs, std::deque<uint8_t>& answers) {
    if (Later.empty() || answers.empty()) return;
    QueueLater(nowUs, std::vector<uint8_t>(answers.begin(), answers.end()));
    answers.clear();
  }
  // Nothing left for the host to read, in its queue, in the chip or still to be sent.
  bool Drained() const { return Rx.empty() && Chip.Empty() && Later.empty(); }

  const int Id;
  platform::RecursiveMutex Mu;
  platform::ConditionVariableAny Cv;  // bytes queued, or the device gone
  DeviceConfig Config;
  Tracker Track;
  bool Present = true;
  bool GoneWhenDrained = false;
  uint64_t ReturnAtUs = 0;   // a re-enumerating device comes back at this time (0: none due)
  uint64_t Generation = 0;   // counts unplugs: a handle from an earlier one is dead
  uintptr_t OpenToken = 0;   // the handle it is open with, 0 when closed
  bool Holding = false;      // a write waits for a release (HoldPart)
  int WaitingReads = 0;      // reads that wait for bytes now
  uint64_t PluggedAtUs = 0;  // its last plug-in
  int OpensRefused = 0;      // opens refused of the first OpenFailsFirst
  std::deque<uint8_t> Rx;    // answers waiting for the host
  // What one write made the tracker answer and do, kept between writes to spare allocations.
  std::deque<uint8_t> Answers;
  FeedResult Fed;
  ChipBuffer Chip;  // answers the FTDI chip still holds back
  // The rest of answers that the tracker sends later (answer_split_at), by the time it sends
  // them, in order.
  std::deque<std::pair<uint64_t, std::vector<uint8_t>>> Later;
  std::deque<CallRecord> Calls;
  std::deque<RequestRecord> Requests;
  std::optional<uint32_t> WriteCap;
};

// Outcome of a library operation, turned into each library's status codes by the library.
enum class Io { Ok, BadHandle, Gone, NotFound, Refused, Busy, InUse, BadArgument };

// How long a read waits: until the whole request is queued (D2XX), until the first byte (the
// maker's library), or as libftdi1's read does: it takes the chip's packets until one comes
// without data or the request is filled.
enum class ReadRule { WholeRequest, FirstByte, Packets };

// A device as a library lists it.
struct Listed {
  int Id = -1;
  std::string Serial;
  std::string Description;
  uint16_t DevType = 0;
  uintptr_t Token = 0;
  bool Enumerating = false;  // ftdi: the library shows neither its strings nor that it is open
};

class Bench {
 public:
  static constexpr uint32_t kQmDefaultReadTimeoutMs = 500;
  // An FTDI read time-out of 0 (or none set) waits without limit in the vendor's library; the
  // bench stops after this long so that a broken test cannot hang.
  static constexpr uint32_t kFtdiUnlimitedReadCapMs = 10'000;
  static constexpr size_t kDefaultLogLimit = 100'000;
  // How often a write held for a release file looks for it (DeviceConfig::ReleaseFile).
  static constexpr int kReleaseFilePollMs = 10;

  static Bench& Get();

  // Control.
  void Reset();
  void Replace(const std::vector<DeviceConfig>& devices);
  int Plug(const DeviceConfig& config);
  std::shared_ptr<Device> Find(int id) const;
  std::vector<std::shared_ptr<Device>> All() const;
  // All with the device's mutex held.
  void Unplug(Device& d);
  void Replug(Device& d);
  // Carries out what is due by now: a device whose last answer was read leaves, a re-enumerating
  // device comes back.
  void Settle(Device& d);

  // Library side. `deviceId` receives the device a handle belongs to, for the call log.
  std::vector<Listed> List(Driver lib);
  Io Open(int deviceId, Driver lib, uintptr_t& token);
  Io Close(uintptr_t token, int& deviceId);
  Io Write(uintptr_t token, const uint8_t* data, uint32_t length, uint32_t& written, int& deviceId);
  Io Read(uintptr_t token, uint8_t* buffer, uint32_t capacity, ReadRule rule, uint32_t& got,
          int& deviceId);
  Io QueueLength(uintptr_t token, uint32_t& queued, int& deviceId);
  Io SetTimeouts(uintptr_t token, uint32_t readMs, uint32_t writeMs, int& deviceId);
  Io Purge(uintptr_t token, bool rx, bool tx, int& deviceId);
  Io SetLatency(uintptr_t token, uint8_t latencyMs, int& deviceId);
  Io GetLatency(uintptr_t token, uint8_t& latencyMs, int& deviceId);
  Io Describe(uintptr_t token, Listed& out, int& deviceId);
  // A bulk IN transfer at the USB level, which never waits: up to `capacity` bytes that the chip
  // has sent by now, and when it next sends a packet (`nextPacketUs`; now for an ideal chip).
  Io TakeSent(uintptr_t token, uint8_t* buffer, uint32_t capacity, uint32_t& got,
              uint64_t& nextPacketUs, int& deviceId);
  // The device's plug-in session while it is on the bus (its Generation), after settling what is
  // due; nullopt while it is away.
  std::optional<uint64_t> Session(int deviceId);
  Io Check(uintptr_t token, int& deviceId);  // a call that changes nothing on the device

  // Faults of the libraries.
  void SetListCountOverride(Driver lib, std::optional<int64_t> count);
  std::optional<int64_t> ListCountOverride(Driver lib) const;
  void SetCallFailure(const std::string& function, int64_t status, int times);
  // The status a call of `function` fails with now (0: none); counts the call against `times`.
  int64_t CallFailure(std::string_view function);
  void SetCountOverride(const std::string& function, std::optional<uint32_t> count);
  std::optional<uint32_t> CountOverride(std::string_view function) const;

  // Logs.
  void LogCall(CallRecord rec);
  std::vector<CallRecord> CallsWithoutDevice() const;
  void ClearLogs();
  void SetLogging(bool on);
  bool Logging() const { return logging_; }
  void SetLogLimit(size_t entries);

 private:
  Bench() = default;
  void LoadFromEnvironment();
  struct Handle {
    int DeviceId = -1;
    std::shared_ptr<Device> Dev;  // the device it was opened on
    uint64_t Generation = 0;
    Driver Lib = Driver::Ftdi;
    std::optional<uint32_t> ReadTimeoutMs;  // none until the host sets one
    bool Closed = false;  // kept so that calls on a closed handle still name their device
  };
  // The handles, spread by token over tables of their own, each with its own lock, a cache line
  // apart: every library call looks its handle up. Under Wine each release of a slim
  // reader/writer lock wakes through a spin-locked queue chosen by the lock's address; with 64
  // devices behind one lock, their threads spun there for a tenth of a flash's processor time.
  struct alignas(64) HandleShard {
    mutable platform::SharedMutex Mu;
    std::map<uintptr_t, Handle> Handles;
  };
  static constexpr size_t kHandleShards = 64;
  HandleShard& ShardOf(uintptr_t token);
  const HandleShard& ShardOf(uintptr_t token) const;
  std::optional<Handle> HandleOf(uintptr_t token) const;
  // Resolves a handle and locks its device; fails unless the device is present and open with it.
  struct Bound;
  Io Bind(uintptr_t token, int& deviceId, bool drainingCall, Bound& out);
  Io ReadPackets(Bound& b, uint8_t* buffer, uint32_t capacity, uint32_t& got);
  template <class T>
  void Append(std::deque<T>& log, T entry);

  // Taken shared by the lookups of devices, alone by what changes the tables below.
  mutable platform::SharedMutex mu_;
  std::map<int, std::shared_ptr<Device>> devices_;
  std::array<HandleShard, kHandleShards> handleShards_;
  int nextId_ = 0;
  std::optional<int64_t> ftdiCountOverride_;
  std::optional<int64_t> qmCountOverride_;
  struct CallFault {
    int64_t Status = 0;
    int Remaining = 0;  // calls still to fail; 0: every call
  };
  std::map<std::string, CallFault, std::less<>> callFailures_;
  // Read without mu_ by every library call: most runs inject no failure and log nothing, and 64
  // devices at once would otherwise queue on mu_ for these two answers.
  std::atomic<bool> anyCallFailure_{false};  // callFailures_ is not empty
  std::map<std::string, uint32_t, std::less<>> countOverrides_;
  std::atomic<bool> anyCountOverride_{false};  // countOverrides_ is not empty
  std::deque<CallRecord> orphanCalls_;
  // Read without mu_ by every logged call and request.
  std::atomic<bool> logging_{true};
  std::atomic<size_t> logLimit_{kDefaultLogLimit};
};

}  // namespace ztemu::detail
