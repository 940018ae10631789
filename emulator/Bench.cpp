/*
 * Emulates a bench of tracker devices that the host's driver calls reach: it lists, opens, writes,
 * reads and can inject call failures and count overrides. Devices live in a map guarded by `mu_`,
 * locked shared for lookups. Each device has its own mutex and condition variable. Open handles
 * are tokens kept in sharded tables. Every handle call goes through Bind, which finds the handle,
 * locks its device, settles its chip and checks that the handle still belongs to the same plug
 * generation. Unplug raises the generation and wakes the waiters, so a stale handle or a waiting
 * call gets Gone.
 */
#include "emulator/Bench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <shared_mutex>

namespace ztemu::detail {

namespace {

// Handles look like pointers to the host and are never reused, so a stale one stays dead.
constexpr uintptr_t kFirstToken = 0x7E5000;
// Tokens advance by this step, and ShardOf divides by it, so consecutive tokens fall in
// consecutive shards.
constexpr uintptr_t kTokenStep = 0x10;
std::atomic<uintptr_t> nextToken{kFirstToken};

}  // namespace

// Steady-clock microseconds. Deadlines and packet times are compared in this unit, and the waits
// turn it back into steady_clock time points.
uint64_t NowUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The function-local static is initialised once, so one Bench is made, and the environment is read
// on the first call only.
Bench& Bench::Get() {
  // Never destroyed: library threads may still call in while the process exits.
  static Bench* bench = [] {
    auto* b = new Bench;
    b->LoadFromEnvironment();
    return b;
  }();
  return *bench;
}

// Without ZTEMU_SCENARIO, or with it empty, nothing is plugged. A scenario that fails to parse
// also leaves the bench empty, after a message on stderr.
void Bench::LoadFromEnvironment() {
  // ZTEMU_LOG=0: keep no call or request log, so that a long run's memory is the host's own.
  if (const char* log = std::getenv("ZTEMU_LOG"); log && std::string(log) == "0") logging_ = false;
  const char* path = std::getenv("ZTEMU_SCENARIO");
  if (!path || !*path) return;
  std::string error;
  std::vector<DeviceConfig> devices;
  if (!ParseScenarioFile(path, devices, error)) {
    std::fprintf(stderr, "ztemu: scenario %s: %s; the bench is empty\n", path, error.c_str());
    return;
  }
  Replace(devices);
}

// The devices are swapped out under `mu_` and unplugged after it is released, each under its own
// mutex, so `mu_` is not held while a device mutex is taken here. Device ids restart at 0, but
// tokens go on from `nextToken`, so an old handle matches nothing.
void Bench::Reset() {
  std::map<int, std::shared_ptr<Device>> old;
  {
    std::lock_guard lock(mu_);
    old.swap(devices_);
    nextId_ = 0;
    ftdiCountOverride_.reset();
    qmCountOverride_.reset();
    callFailures_.clear();
    anyCallFailure_ = false;
    countOverrides_.clear();
    anyCountOverride_ = false;
    orphanCalls_.clear();
  }
  for (HandleShard& shard : handleShards_) {
    std::lock_guard lock(shard.Mu);
    shard.Handles.clear();
  }
  // Threads still waiting on an old device wake up and find it gone.
  for (auto& [id, d] : old) {
    std::lock_guard lock(d->Mu);
    Unplug(*d);
    d->Track.SetHook({});
  }
}

// The devices get ids from 0 in the configuration's order.
void Bench::Replace(const std::vector<DeviceConfig>& devices) {
  Reset();
  for (const DeviceConfig& c : devices) Plug(c);
}

int Bench::Plug(const DeviceConfig& config) {
  std::lock_guard lock(mu_);
  const int id = nextId_++;
  devices_[id] = std::make_shared<Device>(id, config);
  return id;
}

std::shared_ptr<Device> Bench::Find(int id) const {
  std::shared_lock lock(mu_);
  const auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Device>> Bench::All() const {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<Device>> all;
  for (const auto& [id, d] : devices_) all.push_back(d);
  return all;
}

// Raising Generation makes every handle bound to the old plug fail in Bind. Clearing OpenToken
// lets the next plug be opened. The notify wakes held writes and waiting reads.
void Bench::Unplug(Device& d) {
  d.Present = false;
  d.GoneWhenDrained = false;
  ++d.Generation;
  d.OpenToken = 0;
  d.Rx.clear();
  d.Chip.Clear();
  d.Later.clear();
  d.Track.DropPartialRequest();
  d.Cv.notify_all();
}

// ReturnAtUs is cleared first so Settle does not replug again. A device still present is unplugged
// first, so its old handles go stale.
void Bench::Replug(Device& d) {
  d.ReturnAtUs = 0;
  if (d.Present) Unplug(d);
  d.Present = true;
  d.Rx.clear();
  d.PlugChip();
  d.Track.StartSession();
}

// A pending return whose time has come replugs the device. Otherwise the chip is settled, and a
// leaving device whose output has been read is unplugged.
void Bench::Settle(Device& d) {
  if (d.ReturnAtUs != 0 && NowUs() >= d.ReturnAtUs) {
    Replug(d);
    return;
  }
  d.SettleChip();
  if (d.GoneWhenDrained && d.Drained()) Unplug(d);
}

// With logging off nothing is kept. Otherwise the oldest entries are dropped past `logLimit_`; a
// limit of 0 drops each entry at once.
template <class T>
void Bench::Append(std::deque<T>& log, T entry) {
  if (!logging_) return;
  const size_t limit = logLimit_;
  log.push_back(std::move(entry));
  while (log.size() > limit) log.pop_front();
}

std::vector<Listed> Bench::List(Driver lib) {
  std::vector<Listed> out;
  // All copies the pointers under the shared lock, so each device is locked alone, without `mu_`
  // held.
  for (const auto& d : All()) {
    std::lock_guard lock(d->Mu);
    // A device on its way out is listed no more, but its last answer stays readable on its open
    // handle until the host has read it: listing (or opening another device) must not take it.
    Settle(*d);
    if (!d->Present || d->GoneWhenDrained || d->Config.Driver != lib) continue;
    out.push_back({d->Id, d->Config.Serial, d->Config.Description, d->Config.DevType, d->OpenToken,
                   d->Enumerating()});
  }
  return out;
}

Io Bench::Open(int deviceId, Driver lib, uintptr_t& token) {
  const auto d = Find(deviceId);
  if (!d) return Io::NotFound;
  std::lock_guard lock(d->Mu);
  Settle(*d);
  // Opening a device that is waiting to be drained ends that wait: it is unplugged and reported
  // NotFound.
  if (d->GoneWhenDrained) Unplug(*d);
  if (!d->Present || d->Config.Driver != lib) return Io::NotFound;
  if (d->Enumerating()) return Io::NotFound;
  if (d->Config.OpenFails) return Io::Refused;
  // The first OpenFailsFirst opens are refused, counted across calls. For example, with 2 the
  // first two opens return Refused and the third goes on.
  if (d->OpensRefused < d->Config.OpenFailsFirst) {
    ++d->OpensRefused;
    return Io::Refused;
  }
  // An empty description is how the vendor's list shows a device another program holds.
  if (lib == Driver::Ftdi && d->Config.Description.empty()) return Io::Busy;
  // Only one handle at a time; a second open gets InUse until Close or Unplug clears OpenToken.
  if (d->OpenToken != 0) return Io::InUse;
  // fetch_add returns the value before the step, so each open gets a distinct token.
  token = nextToken.fetch_add(kTokenStep);
  d->OpenToken = token;
  // A fresh open starts with no received bytes, no queued parts and no partial request.
  d->Rx.clear();
  d->Chip.Clear();
  d->Later.clear();
  d->Track.DropPartialRequest();
  HandleShard& shard = ShardOf(token);
  std::lock_guard tables(shard.Mu);
  // The handle remembers the generation at open, and Bind compares against it.
  shard.Handles[token] = Handle{deviceId, d, d->Generation, lib, std::nullopt};
  return Io::Ok;
}

Bench::HandleShard& Bench::ShardOf(uintptr_t token) {
  return handleShards_[(token / kTokenStep) % kHandleShards];
}

const Bench::HandleShard& Bench::ShardOf(uintptr_t token) const {
  return handleShards_[(token / kTokenStep) % kHandleShards];
}

// Returns a copy, so the shard lock is held only for the lookup.
std::optional<Bench::Handle> Bench::HandleOf(uintptr_t token) const {
  const HandleShard& shard = ShardOf(token);
  std::shared_lock lock(shard.Mu);
  const auto it = shard.Handles.find(token);
  if (it == shard.Handles.end()) return std::nullopt;
  return it->second;
}

// Keeps the device alive through its shared_ptr, holds its mutex for the rest of the call, and
// carries a copy of the handle.
struct Bench::Bound {
  std::shared_ptr<Device> Dev;
  std::unique_lock<platform::RecursiveMutex> Lock;
  Handle H;
};

// `deviceId` is set before the Closed check, so the caller can name the device even for a closed
// handle. An unknown or closed token gives BadHandle. A device replugged, unplugged or opened
// again under another token gives Gone.
Io Bench::Bind(uintptr_t token, int& deviceId, bool drainingCall, Bound& out) {
  const auto h = HandleOf(token);
  if (!h) return Io::BadHandle;
  deviceId = h->DeviceId;
  if (h->Closed) return Io::BadHandle;
  out.H = *h;
  out.Dev = h->Dev;
  if (!out.Dev) return Io::Gone;
  out.Lock = std::unique_lock(out.Dev->Mu);
  Device& d = *out.Dev;
  d.SettleChip();
  // Only reads may still fetch the last answer of a device that is about to vanish.
  if (d.GoneWhenDrained && !drainingCall) Unplug(d);
  if (!d.Present || d.Generation != h->Generation || d.OpenToken != token) return Io::Gone;
  return Io::Ok;
}

// A handle whose device is gone is still marked closed and returns Gone. The entry is kept, not
// erased, so a later call on it gets BadHandle.
Io Bench::Close(uintptr_t token, int& deviceId) {
  Bound b;
  const Io io = Bind(token, deviceId, false, b);
  if (io == Io::BadHandle) return io;
  if (io == Io::Ok) {
    b.Dev->OpenToken = 0;
    b.Dev->Cv.notify_all();  // a read waiting on this handle ends
  }
  HandleShard& shard = ShardOf(token);
  std::lock_guard tables(shard.Mu);
  shard.Handles[token].Closed = true;
  return io;
}

Io Bench::Write(uintptr_t token, const uint8_t* data, uint32_t length, uint32_t& written,
                int& deviceId) {
  written = 0;
  Bound b;
  const Io io = Bind(token, deviceId, false, b);
  if (io != Io::Ok) return io;
  Device& d = *b.Dev;
  // For example, a write of 100 bytes with a WriteCap of 64 feeds and reports 64.
  written = d.WriteCap ? std::min(length, *d.WriteCap) : length;
  FeedResult& result = d.Fed;
  result.Clear();
  std::deque<uint8_t>& answers = d.Answers;
  answers.clear();
  const uint64_t nowUs = NowUs();
  d.Track.Feed(data, written, nowUs, answers, result);
  // The wait ends when something else clears Holding, when the release file appears (polled every
  // kReleaseFilePollMs), or when the device is unplugged.
  if (result.Hold) {
    // The tracker takes no more bytes until it is released or leaves: this call waits, and the
    // answers of what it took with it.
    const uint64_t generation = d.Generation;
    d.Holding = true;
    d.Cv.notify_all();
    while (d.Holding && d.Generation == generation) {
      if (d.Config.ReleaseFile.empty()) {
        d.Cv.wait(b.Lock);
        continue;
      }
      d.Cv.wait_for(b.Lock, std::chrono::milliseconds(kReleaseFilePollMs));
      std::error_code error;
      if (std::filesystem::exists(d.Config.ReleaseFile, error)) d.Holding = false;
    }
    d.Holding = false;
    // After an unplug during the hold, the requests taken are still logged, but their answers are
    // dropped and the call returns Gone.
    if (d.Generation != generation) {
      for (RequestRecord& rec : result.Requests) Append(d.Requests, std::move(rec));
      return Io::Gone;
    }
  }
  d.SendLater(nowUs, answers);
  d.Chip.Send(answers, nowUs, d.Rx);
  // Parts of the answer due later are queued with their due times.
  for (auto& [dueUs, bytes] : result.Later) d.QueueLater(dueUs, std::move(bytes));
  for (RequestRecord& rec : result.Requests) Append(d.Requests, std::move(rec));
  if (result.DisconnectNow) Unplug(d);
  if (result.DisconnectWhenDrained) d.GoneWhenDrained = true;
  if (result.Reenumerate) {
    // The answer still reaches the host; then the device drops off the bus and, after its
    // restart, enumerates again in its bootloader.
    d.GoneWhenDrained = true;
    // ReturnAtUs of 0 means no return is pending; the +1 keeps it nonzero. For example,
    // ReenumerateMs 250 sets now + 250001 µs, and Settle replugs once NowUs reaches it.
    d.ReturnAtUs = NowUs() + static_cast<uint64_t>(d.Config.ReenumerateMs) * 1000 + 1;
  }
  d.Cv.notify_all();
  return Io::Ok;
}

// FirstByte waits for one byte up to the read time-out (kQmDefaultReadTimeoutMs when none is set).
// WholeRequest waits for `capacity` bytes, and a time-out of 0 is replaced by
// kFtdiUnlimitedReadCapMs. Either way, what Rx holds up to `capacity` is returned. Packets is
// handled elsewhere.
Io Bench::Read(uintptr_t token, uint8_t* buffer, uint32_t capacity, ReadRule rule, uint32_t& got,
               int& deviceId) {
  got = 0;
  Bound b;
  Io io = Bind(token, deviceId, true, b);
  if (io != Io::Ok) return io;
  Device& d = *b.Dev;
  size_t wanted = capacity;
  uint64_t deadlineUs = NowUs();
  switch (rule) {
    case ReadRule::FirstByte:
      // A capacity of 0 gives wanted 0, so the loop ends at once.
      wanted = std::min<uint32_t>(capacity, 1);
      deadlineUs += uint64_t{b.H.ReadTimeoutMs.value_or(kQmDefaultReadTimeoutMs)} * 1000;
      break;
    case ReadRule::WholeRequest: {
      uint32_t timeoutMs = b.H.ReadTimeoutMs.value_or(0);
      if (timeoutMs == 0) timeoutMs = kFtdiUnlimitedReadCapMs;
      deadlineUs += uint64_t{timeoutMs} * 1000;
      break;
    }
    case ReadRule::Packets:
      return ReadPackets(b, buffer, capacity, got);
  }
  const uint64_t generation = d.Generation;
  const auto alive = [&] { return d.Generation == generation && d.OpenToken == token; };
  for (;;) {
    d.SettleChip();
    if (!alive() || d.Rx.size() >= wanted) break;
    const uint64_t nowUs = NowUs();
    if (nowUs >= deadlineUs) break;
    // Bytes the chip holds come with its next packet, and the rest of a cut answer at its time,
    // before the deadline perhaps.
    uint64_t wakeUs =
        d.Chip.Empty() ? deadlineUs : std::min(deadlineUs, d.Chip.NextPacketUs(nowUs));
    if (!d.Later.empty()) wakeUs = std::min(wakeUs, d.Later.front().first);
    ++d.WaitingReads;
    d.Cv.wait_until(b.Lock,
                    std::chrono::steady_clock::time_point(std::chrono::microseconds(wakeUs)));
    --d.WaitingReads;
  }
  // A time-out is not an error: it returns Ok with fewer bytes. Gone means only that the device
  // left or the handle lost it.
  if (!d.Present || !alive()) return Io::Gone;
  got = static_cast<uint32_t>(std::min<size_t>(capacity, d.Rx.size()));
  std::copy_n(d.Rx.begin(), got, buffer);
  d.Rx.erase(d.Rx.begin(), d.Rx.begin() + got);
  // The read that empties a leaving device is the one that unplugs it.
  if (d.GoneWhenDrained && d.Drained()) Unplug(d);
  return Io::Ok;
}

Io Bench::ReadPackets(Bound& b, uint8_t* buffer, uint32_t capacity, uint32_t& got) {
  Device& d = *b.Dev;
  // Bind already checked that this equals the handle's token.
  const uintptr_t token = d.OpenToken;
  const uint64_t generation = d.Generation;
  const auto take = [&] {
    const auto n = static_cast<uint32_t>(std::min<size_t>(capacity - got, d.Rx.size()));
    std::copy_n(d.Rx.begin(), n, buffer + got);
    d.Rx.erase(d.Rx.begin(), d.Rx.begin() + n);
    got += n;
    return n;
  };
  d.SettleChip();
  take();
  // An ideal chip has nothing more to send. A real one is read packet by packet: the transfer
  // ends with the first packet that brings no data (the chip's timer expired with nothing
  // pending), or when the request is filled.
  while (got < capacity && !d.Chip.Ideal()) {
    const uint64_t packetUs = d.Chip.NextPacketUs(NowUs());
    const auto at = std::chrono::steady_clock::time_point(std::chrono::microseconds(packetUs));
    while (NowUs() < packetUs && d.Generation == generation && d.OpenToken == token) {
      d.Cv.wait_until(b.Lock, at);
    }
    if (!d.Present || d.Generation != generation || d.OpenToken != token) return Io::Gone;
    d.SettleChip();
    // A packet with no data ends the transfer.
    if (take() == 0) break;
  }
  if (d.GoneWhenDrained && d.Drained()) Unplug(d);
  return Io::Ok;
}

// Tells the caller when more bytes could come. An overdue queued part is clamped to now, so it
// shows as due at once.
Io Bench::TakeSent(uintptr_t token, uint8_t* buffer, uint32_t capacity, uint32_t& got,
                   uint64_t& nextPacketUs, int& deviceId) {
  got = 0;
  Bound b;
  const Io io = Bind(token, deviceId, true, b);
  if (io != Io::Ok) return io;
  Device& d = *b.Dev;
  const uint64_t nowUs = NowUs();
  nextPacketUs = d.Chip.NextPacketUs(nowUs);
  if (!d.Later.empty())
    nextPacketUs = std::min(nextPacketUs, std::max(nowUs, d.Later.front().first));
  got = static_cast<uint32_t>(std::min<size_t>(capacity, d.Rx.size()));
  std::copy_n(d.Rx.begin(), got, buffer);
  d.Rx.erase(d.Rx.begin(), d.Rx.begin() + got);
  if (d.GoneWhenDrained && d.Drained()) Unplug(d);
  return Io::Ok;
}

// The generation serves as the plug's session number; nullopt means the device is absent.
std::optional<uint64_t> Bench::Session(int deviceId) {
  const auto d = Find(deviceId);
  if (!d) return std::nullopt;
  std::lock_guard lock(d->Mu);
  Settle(*d);
  if (!d->Present) return std::nullopt;
  return d->Generation;
}

Io Bench::QueueLength(uintptr_t token, uint32_t& queued, int& deviceId) {
  queued = 0;
  Bound b;
  const Io io = Bind(token, deviceId, true, b);
  if (io == Io::Ok) queued = static_cast<uint32_t>(b.Dev->Rx.size());
  return io;
}

Io Bench::SetTimeouts(uintptr_t token, uint32_t readMs, uint32_t /*writeMs*/, int& deviceId) {
  Bound b;
  const Io io = Bind(token, deviceId, false, b);
  if (io != Io::Ok) return io;
  // Writes never block on the bench, so the write time-out has nothing to bound.
  HandleShard& shard = ShardOf(token);
  std::lock_guard tables(shard.Mu);
  const auto it = shard.Handles.find(token);
  // The stored handle is updated, not Bind's copy, so later calls see the new time-out.
  if (it != shard.Handles.end()) it->second.ReadTimeoutMs = readMs;
  return io;
}

Io Bench::Purge(uintptr_t token, bool rx, bool tx, int& deviceId) {
  Bound b;
  const Io io = Bind(token, deviceId, false, b);
  if (io != Io::Ok) return io;
  // rx clears received and pending bytes; tx drops the request half fed to the tracker.
  if (rx) {
    b.Dev->Rx.clear();
    b.Dev->Chip.Clear();
    b.Dev->Later.clear();
  }
  if (tx) b.Dev->Track.DropPartialRequest();
  return io;
}

Io Bench::SetLatency(uintptr_t token, uint8_t latencyMs, int& deviceId) {
  Bound b;
  const Io io = Bind(token, deviceId, false, b);
  if (io != Io::Ok) return io;
  b.Dev->Chip.SetLatency(latencyMs, NowUs(), b.Dev->Rx);
  return io;
}

Io Bench::GetLatency(uintptr_t token, uint8_t& latencyMs, int& deviceId) {
  Bound b;
  const Io io = Bind(token, deviceId, false, b);
  if (io == Io::Ok) latencyMs = b.Dev->Chip.Latency();
  return io;
}

Io Bench::Describe(uintptr_t token, Listed& out, int& deviceId) {
  Bound b;
  const Io io = Bind(token, deviceId, false, b);
  if (io != Io::Ok) return io;
  const Device& d = *b.Dev;
  out = {d.Id, d.Config.Serial, d.Config.Description, d.Config.DevType, d.OpenToken};
  return io;
}

Io Bench::Check(uintptr_t token, int& deviceId) {
  Bound b;
  return Bind(token, deviceId, false, b);
}

void Bench::SetListCountOverride(Driver lib, std::optional<int64_t> count) {
  std::lock_guard lock(mu_);
  (lib == Driver::Ftdi ? ftdiCountOverride_ : qmCountOverride_) = count;
}

std::optional<int64_t> Bench::ListCountOverride(Driver lib) const {
  std::shared_lock lock(mu_);
  return lib == Driver::Ftdi ? ftdiCountOverride_ : qmCountOverride_;
}

// Status 0 removes the entry. `times` ≤ 0 is stored as 0, and such an entry fails every call until
// removed. For example, times 2 fails two calls, and then the entry is erased.
void Bench::SetCallFailure(const std::string& function, int64_t status, int times) {
  std::lock_guard lock(mu_);
  if (status == 0) {
    callFailures_.erase(function);
  } else {
    callFailures_[function] = CallFault{status, times > 0 ? times : 0};
  }
  anyCallFailure_ = !callFailures_.empty();
}

int64_t Bench::CallFailure(std::string_view function) {
  // With no failure set, returns 0 without taking the lock.
  if (!anyCallFailure_) return 0;
  std::lock_guard lock(mu_);
  const auto it = callFailures_.find(function);
  if (it == callFailures_.end()) return 0;
  const int64_t status = it->second.Status;
  if (it->second.Remaining > 0 && --it->second.Remaining == 0) {
    callFailures_.erase(it);
    anyCallFailure_ = !callFailures_.empty();
  }
  return status;
}

void Bench::SetCountOverride(const std::string& function, std::optional<uint32_t> count) {
  std::lock_guard lock(mu_);
  if (count) {
    countOverrides_[function] = *count;
  } else {
    countOverrides_.erase(function);
  }
  anyCountOverride_ = !countOverrides_.empty();
}

std::optional<uint32_t> Bench::CountOverride(std::string_view function) const {
  if (!anyCountOverride_) return std::nullopt;
  std::shared_lock lock(mu_);
  const auto it = countOverrides_.find(function);
  return it == countOverrides_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
}

// A call with a device that is still in the map goes to that device's log. One with a negative id
// or a device no longer there goes to the log without a device, trimmed to `logLimit_`.
void Bench::LogCall(CallRecord rec) {
  if (!logging_) return;
  const auto d = rec.DeviceId >= 0 ? Find(rec.DeviceId) : nullptr;
  if (d) {
    std::lock_guard lock(d->Mu);
    Append(d->Calls, std::move(rec));
    return;
  }
  std::lock_guard lock(mu_);
  if (!logging_) return;
  orphanCalls_.push_back(std::move(rec));
  while (orphanCalls_.size() > logLimit_) orphanCalls_.pop_front();
}

std::vector<CallRecord> Bench::CallsWithoutDevice() const {
  std::shared_lock lock(mu_);
  return {orphanCalls_.begin(), orphanCalls_.end()};
}

// Only the logs are cleared; devices, handles and injected faults stay.
void Bench::ClearLogs() {
  for (const auto& d : All()) {
    std::lock_guard lock(d->Mu);
    d->Calls.clear();
    d->Requests.clear();
  }
  std::lock_guard lock(mu_);
  orphanCalls_.clear();
}

void Bench::SetLogging(bool on) {
  logging_ = on;
}

// Existing logs shrink to a new, lower limit only at their next append.
void Bench::SetLogLimit(size_t entries) {
  logLimit_ = entries;
}

}  // namespace ztemu::detail
