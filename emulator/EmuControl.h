// Control interface of the emulated tracker bench, for tests in the same process. The two
// emulated driver libraries (libftd2xx.so, libZTUSB.so) and this interface share one bench,
// which lives in libztemubench.so. At load time the bench reads the scenario file named by
// ZTEMU_SCENARIO (empty bench when unset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ztemu {

enum class Driver { Ftdi, Qm };

// What an application does after it accepted "START_BOOT_LOADER" (scenario "after_restart").
enum class AfterRestart {
  Stay,         // runs its application until it is replugged, then its bootloader
  Boot,         // its bootloader answers from the next request on; the device stays on the bus
  Reenumerate,  // leaves the bus and comes back in its bootloader after reenumerateMs
};

// Status of erase or write acknowledgements: one value, or values by sector index with a
// default for the rest (scenario: 128, or {"12": 131, "*": 128}).
struct StatusRule {
  int Default = 128;
  std::map<int, int> BySector;
  int For(int sector) const;
};

// Every key of a scenario device, with the scenario's defaults.
struct DeviceConfig {
  ztemu::Driver Driver = ztemu::Driver::Ftdi;
  std::string Serial;
  std::string Description = "Zemtrak";  // ftdi: "" makes a device another program holds
  uint16_t DevType = 1;                 // qm
  bool BootMode = true;                 // "mode": "boot" / "app"
  std::optional<std::string> Firmware = std::string("ZTQM-9.12");
  std::optional<std::string> Bootloader = std::string("ZTQM-1.05");
  std::optional<uint32_t> CpuId = 0x26013F37u;
  std::optional<std::string> RestartAnswer = std::string("STARTED");
  bool OpenFails = false;  // every open fails
  int OpenFailsFirst = 0;  // the first N opens fail (since plugged in or configured), then it opens
  // ftdi: for this many ms after each plug-in the device is listed with neither serial nor
  // description and not flagged open, as a library lists a device it is still enumerating; it
  // cannot be opened meanwhile.
  uint32_t EnumeratingMs = 0;
  StatusRule EraseStatus;
  StatusRule WriteStatus;
  int DropAcks = 0;                         // the first N erase or write acks are never sent
  std::optional<int> DisconnectAfterParts;  // gone after acknowledging N write parts
  // The write that carries the tracker's N-th write part (counting from 1) is taken but not
  // answered, and its library call does not return, until the bench is told to let it go
  // (Release, `ztemu release`) or the tracker leaves: a run held inside a sector for as long as
  // a test needs, as a device that stops taking bytes holds a USB write.
  std::optional<int> HoldPart;
  // A held write is also let go once this file exists (looked for every 10 ms): the release of
  // a bench that no control socket reaches, as on Windows. A relative path is taken from the
  // host's working directory.
  std::string ReleaseFile;
  // app: each text answer reaches the host in two pieces, its first AnswerSplitAt bytes at once
  // and the rest AnswerSplitMs later, as a chip's latency timer may cut it (nullopt: whole).
  std::optional<uint32_t> AnswerSplitAt;
  uint32_t AnswerSplitMs = 20;
  uint8_t FlashFill = 0xFF;
  std::string FlashDump;  // file that receives the whole flash after FINISH_OK / FINISH_FAIL
  // The flash is read from this file when the device is plugged in (when it exists) and written
  // back before every erase or write is acknowledged, so it outlives the process.
  std::string FlashFile;
  ztemu::AfterRestart AfterRestart = ztemu::AfterRestart::Stay;
  int ReenumerateMs = 1000;
  // A partial request followed by a pause longer than this is dropped when the next bytes come,
  // as real firmware resynchronises after a lost piece. Below the loader's 1000 ms
  // acknowledgement time-out, so a resent request is never glued to a stale fragment, and far
  // above the stalls of a loaded machine (a writer descheduled between two pieces of one
  // request), so a slow writer is never cut. A test of the drop itself makes it short.
  uint32_t PartialRequestGapMs = 750;
  // ftdi: the chip's latency timer in ms (0: an ideal chip that holds nothing back). The host's
  // latency setters change it until the next plug-in; an ideal chip stays ideal.
  uint8_t LatencyMs = 0;
};

// Parses a scenario JSON text into device configs; false with a message on a bad scenario.
bool ParseScenario(const std::string& json, std::vector<DeviceConfig>& out, std::string& error);

// One library call, as the emulated library received it.
struct CallRecord {
  std::string Function;       // e.g. "FT_Write", "QM_ReadNotTimeOut"
  int DeviceId = -1;          // -1 for calls that name no device (lists, FT_Rescan)
  std::vector<int64_t> Args;  // numeric arguments in order (lengths, time-outs, flags)
  std::string Text;           // text argument, e.g. the serial of FT_OpenEx / QM_OpenDevice
  int64_t Result = 0;         // status returned
  int64_t Bytes = -1;         // bytes written or read, where the call reports them
  uint64_t TimeUs = 0;        // monotonic microseconds
};

// One complete request the virtual tracker took from the byte stream.
struct RequestRecord {
  bool IsText = false;  // a text command (only the application answers it)
  std::string Text;     // the text command
  uint16_t Code = 0;    // packet fields
  uint16_t Sector = 0;
  uint32_t Address = 0;
  uint16_t Length = 0;
  bool ChecksumOk = false;
  int AnswerStatus = -1;  // status of the acknowledgement sent, -1 when none was sent
  uint64_t TimeUs = 0;
  bool Answered = false;  // an answer (packet or text) was queued for the host
  bool Hooked = false;    // the answer came from an AnswerHook; the tracker did not act
};

// Replaces the answer to one request: return the bytes to queue (possibly empty: no answer), or
// nullopt to let the tracker answer normally.
using AnswerHook = std::function<std::optional<std::vector<uint8_t>>(const RequestRecord&)>;

// Bench control. Thread-safe. Device ids stay valid until Reset.
void Reset();  // no devices, logs cleared, hooks removed
bool LoadScenarioText(const std::string& json, std::string* error = nullptr);  // replaces bench
bool LoadScenarioFile(const std::string& path, std::string* error = nullptr);
int Plug(const DeviceConfig& config);  // adds a present device, returns its id
void Unplug(int id);                   // gone: listed no more, calls on it fail
void Replug(int id);                   // present again, fresh session, flash kept
bool IsPresent(int id);
std::vector<int> DeviceIds();
int FindDevice(Driver driver, const std::string& serial);                  // -1 when none
void Configure(int id, const std::function<void(DeviceConfig&)>& change);  // faults at run time
DeviceConfig Config(int id);
void SetAnswerHook(int id, AnswerHook hook);  // empty hook removes it

std::vector<uint8_t> ReadFlash(int id);   // the whole flash of the device's map
uint32_t FlashBase(int id);               // address of ReadFlash()[0] (0 for all maps)
int Breaches(int id);                     // requests refused with status 0x85
std::vector<CallRecord> CallLog(int id);  // id -1: calls that name no device
std::vector<RequestRecord> Requests(int id);
void ClearLogs();

// Faults of the libraries themselves: the device counts they report, whatever is plugged
// (nullopt: report the truth). Lets tests feed the loader negative or enormous counts.
void SetFtdiListCountOverride(std::optional<int64_t> count);
void SetQmListCountOverride(std::optional<int64_t> count);
// Makes a library call fail with the given status (0: no fault), e.g. "FT_CreateDeviceInfoList":
// every call from now on, or only the next `times` calls when `times` is above 0.
void SetCallFailure(const std::string& function, int64_t status, int times = 0);

// Makes FT_Read, FT_Write, FT_GetStatus (its receive count), QM_ReadNotTimeOut or QM_Write report
// this byte count, whatever moved (nullopt: the truth). Lets tests feed the loader counts beyond
// its buffers.
void SetCountOverride(const std::string& function, std::optional<uint32_t> count);

// Call and request logs: off stops recording (a soak of many flashes), and each device keeps at
// most `entries` of each (oldest dropped first). Defaults: on, 100000.
void SetLogging(bool on);
void SetLogLimit(size_t entries);

// Bytes waiting for the host to read, and bytes queued by hand as if the device had sent them.
size_t QueuedBytes(int id);
void QueueAnswer(int id, const std::vector<uint8_t>& bytes);
// Each FT_Write / QM_Write on the device takes at most this many bytes and reports that count
// (nullopt: all of them). Lets tests make a library report a short write.
void SetWriteCap(int id, std::optional<uint32_t> bytes);
// Partial requests dropped because a gap or garbage interrupted them.
int Discards(int id);
// The device is open through its library now.
bool IsOpen(int id);
// A write held by HoldPart waits now; Release lets it go (false when none waits).
bool Holding(int id);
bool Release(int id);
// Reads on the device that wait for its bytes now (a test's proof that a read is under way).
int WaitingReads(int id);
// The chip's latency timer as the host last set it (the scenario's until then), and the bytes
// the chip holds back from the host.
int LatencyMs(int id);
size_t ChipPendingBytes(int id);

}  // namespace ztemu
