// The control interface of EmuControl.h over the one bench of the process.
#include <mutex>

#include "emulator/Bench.h"
#include "emulator/EmuControl.h"

namespace ztemu {

namespace {

using detail::Bench;
using detail::Device;

// Runs `fn` on the device under its lock; does nothing for an unknown id.
template <class Fn>
void OnDevice(int id, Fn fn) {
  // Find holds the bench's lock only for the lookup and returns a shared pointer, so the device
  // mutex is taken with no bench lock held, and the device stays alive even if it is unplugged or
  // replaced while fn runs.
  const auto d = Bench::Get().Find(id);
  if (!d) return;
  std::lock_guard lock(d->Mu);
  fn(*d);
}

// The fallback is what an unknown id yields (false, 0 or an empty vector in the callers below);
// fn's result replaces it only when the device is found.
template <class T, class Fn>
T FromDevice(int id, T fallback, Fn fn) {
  T value = fallback;
  OnDevice(id, [&](Device& d) { value = fn(d); });
  return value;
}

}  // namespace

void Reset() {
  Bench::Get().Reset();
}

bool LoadScenarioText(const std::string& json, std::string* error) {
  std::vector<DeviceConfig> devices;
  std::string message;
  // A scenario that fails to parse leaves the bench as it was; the message is passed out only when
  // the caller gave a place for it.
  if (!ParseScenario(json, devices, message)) {
    if (error) *error = message;
    return false;
  }
  Bench::Get().Replace(devices);
  return true;
}

bool LoadScenarioFile(const std::string& path, std::string* error) {
  std::vector<DeviceConfig> devices;
  std::string message;
  if (!detail::ParseScenarioFile(path, devices, message)) {
    if (error) *error = message;
    return false;
  }
  Bench::Get().Replace(devices);
  return true;
}

int Plug(const DeviceConfig& config) {
  return Bench::Get().Plug(config);
}

void Unplug(int id) {
  OnDevice(id, [](Device& d) {
    // Clearing ReturnAtUs first cancels a pending return, so a device that was away re-enumerating
    // stays away; Bench::Unplug is only called for one still present.
    d.ReturnAtUs = 0;  // pulled out for good, also while it re-enumerates
    if (d.Present) Bench::Get().Unplug(d);
  });
}

void Replug(int id) {
  OnDevice(id, [](Device& d) { Bench::Get().Replug(d); });
}

bool IsPresent(int id) {
  return FromDevice(id, false, [](Device& d) {
    // Settling first applies what is due by now; a device marked to leave once drained already
    // counts as absent here.
    Bench::Get().Settle(d);
    return d.Present && !d.GoneWhenDrained;
  });
}

std::vector<int> DeviceIds() {
  std::vector<int> ids;
  for (const auto& d : Bench::Get().All()) ids.push_back(d->Id);
  return ids;
}

int FindDevice(Driver driver, const std::string& serial) {
  for (const auto& d : Bench::Get().All()) {
    // Each device's mutex is taken in turn after All has let go of the bench lock; the first match
    // in All's order wins, and -1 means none matched.
    std::lock_guard lock(d->Mu);
    if (d->Config.Driver == driver && d->Config.Serial == serial) return d->Id;
  }
  return -1;
}

void Configure(int id, const std::function<void(DeviceConfig&)>& change) {
  OnDevice(id, [&](Device& d) {
    // The copy lets each part react only to what the change touched: a new OpenFailsFirst restarts
    // the refusal count, and a new latency or driver re-plugs the chip, which empties it, resets
    // its timer and restarts the enumeration window.
    const DeviceConfig before = d.Config;
    change(d.Config);
    d.Track.ConfigChanged(before);
    if (before.OpenFailsFirst != d.Config.OpenFailsFirst) d.OpensRefused = 0;
    if (before.LatencyMs != d.Config.LatencyMs || before.Driver != d.Config.Driver) d.PlugChip();
  });
}

DeviceConfig Config(int id) {
  return FromDevice(id, DeviceConfig{}, [](Device& d) { return d.Config; });
}

void SetAnswerHook(int id, AnswerHook hook) {
  OnDevice(id, [&](Device& d) { d.Track.SetHook(std::move(hook)); });
}

std::vector<uint8_t> ReadFlash(int id) {
  return FromDevice(id, std::vector<uint8_t>{}, [](Device& d) { return d.Track.Flash(); });
}

uint32_t FlashBase(int /*id*/) {
  // Every map is held from address 0, also the one whose first sector starts higher.
  return 0;
}

int Breaches(int id) {
  return FromDevice(id, 0, [](Device& d) { return d.Track.Breaches(); });
}

std::vector<CallRecord> CallLog(int id) {
  // A negative id asks for the calls that named no device.
  if (id < 0) return Bench::Get().CallsWithoutDevice();
  return FromDevice(id, std::vector<CallRecord>{}, [](Device& d) {
    return std::vector<CallRecord>(d.Calls.begin(), d.Calls.end());
  });
}

std::vector<RequestRecord> Requests(int id) {
  return FromDevice(id, std::vector<RequestRecord>{}, [](Device& d) {
    return std::vector<RequestRecord>(d.Requests.begin(), d.Requests.end());
  });
}

void ClearLogs() {
  Bench::Get().ClearLogs();
}

void SetFtdiListCountOverride(std::optional<int64_t> count) {
  Bench::Get().SetListCountOverride(Driver::Ftdi, count);
}

void SetQmListCountOverride(std::optional<int64_t> count) {
  Bench::Get().SetListCountOverride(Driver::Qm, count);
}

void SetCallFailure(const std::string& function, int64_t status, int times) {
  Bench::Get().SetCallFailure(function, status, times);
}

void SetCountOverride(const std::string& function, std::optional<uint32_t> count) {
  Bench::Get().SetCountOverride(function, count);
}

void SetLogging(bool on) {
  Bench::Get().SetLogging(on);
}

void SetLogLimit(size_t entries) {
  Bench::Get().SetLogLimit(entries);
}

size_t QueuedBytes(int id) {
  return FromDevice(id, size_t{0}, [](Device& d) {
    // Settling first counts bytes that the latency timer or a split answer has let go by now.
    d.SettleChip();
    return d.Rx.size();
  });
}

void QueueAnswer(int id, const std::vector<uint8_t>& bytes) {
  OnDevice(id, [&](Device& d) {
    // Bytes for an absent device are dropped.
    if (!d.Present) return;
    // As if the tracker had sent them: through the chip.
    std::deque<uint8_t> sent(bytes.begin(), bytes.end());
    // With a latency timer the bytes may stay in the chip until it expires or 62 are pending;
    // waiting reads are woken either way and wait on if nothing arrived.
    d.Chip.Send(sent, detail::NowUs(), d.Rx);
    d.Cv.notify_all();
  });
}

void SetWriteCap(int id, std::optional<uint32_t> bytes) {
  OnDevice(id, [&](Device& d) { d.WriteCap = bytes; });
}

int Discards(int id) {
  return FromDevice(id, 0, [](Device& d) { return d.Track.Discards(); });
}

bool IsOpen(int id) {
  return FromDevice(id, false, [](Device& d) { return d.OpenToken != 0; });
}

bool Holding(int id) {
  return FromDevice(id, false, [](Device& d) { return d.Holding; });
}

bool Release(int id) {
  return FromDevice(id, false, [](Device& d) {
    // False when no write is held, so a second release changes nothing.
    if (!d.Holding) return false;
    d.Holding = false;
    d.Cv.notify_all();
    return true;
  });
}

int WaitingReads(int id) {
  return FromDevice(id, 0, [](Device& d) { return d.WaitingReads; });
}

int LatencyMs(int id) {
  // The value last set by the host or the scenario, even for an ideal chip whose timer stays 0.
  return FromDevice(id, 0, [](Device& d) { return static_cast<int>(d.Chip.Latency()); });
}

size_t ChipPendingBytes(int id) {
  return FromDevice(id, size_t{0}, [](Device& d) {
    d.SettleChip();
    return d.Chip.Pending();
  });
}

}  // namespace ztemu
