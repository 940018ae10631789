// One driver path: the table of operations through which the program lists, opens, reads,
// writes and closes the devices of one library. Each record uses the table of the library that
// listed it, chosen once when the record is made; the channel calls nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DriverKind.h"

struct DevConnection;

// The library behind a table.
enum class DriverPath { D2xx, Qm, LibFtdi };

constexpr uint16_t kFtdiDevType = 0xFFFF;  // DevType of devices of the FTDI library

// A device as a library's list names it.
struct ListedDevice {
  std::string SerialText;  // as the library listed it, up to its first zero byte
  uint16_t DevType;        // maker's device type; 0xFFFF for FTDI
  // Another program holds it open (usb/FtdiListEntry.h): its serial is hidden and it cannot be
  // opened here, so it is no tracker of this list; it is there to be named.
  bool HeldElsewhere = false;
  uint32_t Location = 0;  // where it is plugged in, as the library says (FTDI: LocId); 0: unknown
};

// What reading a device's latency timer back gave.
enum class LatencyRead {
  Read,        // the value is in `ms`
  NotOffered,  // the library has no way to read it (or the device has no such timer)
  Failed,      // the library refused
};

// One entry of a library's list as the library gives it, whatever device it is (the list of
// List keeps only the trackers): for a station that looks at everything on its bus.
struct ListEntry {
  std::string SerialText;      // as the library listed it; empty when it could not be read
  std::string Description;     // FTDI: the entry's description; empty for the maker's library
  uint16_t DevType = 0;        // maker's device type; 0xFFFF for FTDI
  bool HeldElsewhere = false;  // FTDI: the list's flags say another process has it open
  // Why the entry's texts could not be read, in the library's words, or that they are not there
  // yet (a device still being set up); empty when they were read.
  std::string Unreadable;

  // An entry of what List gave: read whole, and not held.
  static ListEntry Of(const ListedDevice& device) {
    ListEntry entry;
    entry.SerialText = device.SerialText;
    entry.DevType = device.DevType;
    return entry;
  }
};

enum class ListOutcome {
  Listed,     // the list is complete (possibly empty); held entries are in it, marked
  Failed,     // a list call failed, or the library reported an absurd count
  Abandoned,  // every attempt met a device that the library was still enumerating
  Stopped,    // the scan was asked to stop while waiting between attempts
};

class DriverTable {
 public:
  DriverTable(DriverKind kind, DriverPath path, void* module)
      : Kind(kind), Path(path), Module(module), WholeTransfers(path == DriverPath::Qm) {}
  virtual ~DriverTable() = default;
  DriverTable(const DriverTable&) = delete;
  DriverTable& operator=(const DriverTable&) = delete;

  // Every device the library lists now. `stopRequested` is polled between attempts. Any thread
  // may list; one attempt at a time per library (ListCallsMutex).
  virtual ListOutcome List(std::vector<ListedDevice>& listed,
                           const std::function<bool()>& stopRequested) const = 0;
  // Opens the device named by dev.SerialText (the text the library listed) and stores the
  // handle in dev.Handle; sets the time-outs (and the latency timer where configured).
  virtual bool Open(DevConnection& dev) const = 0;
  virtual void Close(DevConnection& dev) const = 0;
  // Bytes placed in the buffer, never more than `capacity`; 0 when nothing came or on failure.
  virtual int Read(DevConnection& dev, uint8_t* buffer, uint32_t capacity,
                   uint32_t timeoutMs) const = 0;
  // One piece of a write; `written` never exceeds `length`.
  virtual bool WritePiece(DevConnection& dev, const uint8_t* data, uint32_t length,
                          uint32_t& written) const = 0;
  // How long the device's chip may hold the bytes of an answer before it passes them on (an
  // FTDI chip's latency timer, as set at every open): a wait for an answer takes this longer.
  virtual uint32_t AnswerHoldMs() const { return 0; }

  // Optional operations, for a station that checks itself; the flashing path never needs them.
  // Every entry of the library's list, in one attempt: busy entries are given as they are, not
  // waited for. The default lists as List does, without waiting between attempts.
  virtual ListOutcome ListEntries(std::vector<ListEntry>& entries) const {
    std::vector<ListedDevice> listed;
    const ListOutcome outcome = List(listed, [] { return true; });
    for (const ListedDevice& device : listed) entries.push_back(ListEntry::Of(device));
    return outcome;
  }
  // The library's own version where it tells one; empty otherwise.
  virtual std::string LibraryVersion() const { return {}; }
  // The latency timer of an open device as the chip reports it now.
  virtual LatencyRead ReadLatencyMs(DevConnection& /*dev*/, int& /*ms*/) const {
    return LatencyRead::NotOffered;
  }

  const DriverKind Kind;
  const DriverPath Path;
  void* const Module;  // the library's module handle; never unloaded while the table lives
  // The library hands over what the device sent as one transfer (the maker's): an answer is
  // whole when it comes, and nothing of an earlier one waits to be read. FTDI chips pass a byte
  // stream on, so an answer may come in pieces and a late one may wait in the queue.
  const bool WholeTransfers;

 protected:
  // Held through the calls of one attempt at the list. A library's list is a pair of calls
  // whose second returns what the first saw (the vendor's list, the maker's count and entries),
  // and the device scan and the device-list watcher list from threads of their own: a list
  // taken between the two calls would hand one caller the other's devices.
  std::mutex& ListCallsMutex() const { return listCalls_; }

 private:
  mutable std::mutex listCalls_;
};

// A count of bytes that a library reported for a call that asked for `asked`, as a result:
// a library may report more than it was given room for, and never more than that is believed.
inline int BoundedCount(uint32_t reported, uint32_t asked) {
  const uint32_t bytes = reported < asked ? reported : asked;
  return bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(bytes);
}
