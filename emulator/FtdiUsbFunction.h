// The FT232R of one virtual tracker as one opening of its USB device node sees it: the chip's
// answers to control requests (standard descriptors and FTDI's vendor requests), its interface
// claim, and its two bulk endpoints, over the same bench device that the emulated driver
// libraries serve. What the kernel adds (URBs, their queue, errno) is the ioctl handler's.
// Internal to the emulator; not thread-safe (umockdev hands one node's requests over one by one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/UsbDescriptors.h"

namespace ztemu::usb {

// The 8-byte setup packet of a control transfer.
struct SetupPacket {
  uint8_t RequestType = 0;
  uint8_t Request = 0;
  uint16_t Value = 0;
  uint16_t Index = 0;
  uint16_t Length = 0;
  bool In() const { return (RequestType & 0x80) != 0; }
  static SetupPacket From(const uint8_t* bytes);
};

// How a transfer ended, as the kernel reports it in a URB's status.
enum class Completion {
  Done,   // status 0
  Stall,  // -EPIPE: the chip does not know the request
  Gone,   // the device left the bus
};

// A bulk IN transfer under way: the chip's packets it has gathered, and when it ends.
struct BulkIn {
  explicit BulkIn(uint32_t bufferBytes) : Room(bufferBytes) {}
  uint32_t Room;               // bytes of the host's buffer still free
  std::vector<uint8_t> Bytes;  // packets as sent: two status bytes, then up to 62 data bytes
  uint64_t EndsByUs = 0;       // the chip's timer runs out then: a short packet ends it
  bool Started = false;
};

class FtdiUsbFunction {
 public:
  // The bench device and its plug-in session this opening of the node belongs to.
  FtdiUsbFunction(int deviceId, uint64_t session);
  ~FtdiUsbFunction();
  FtdiUsbFunction(const FtdiUsbFunction&) = delete;
  FtdiUsbFunction& operator=(const FtdiUsbFunction&) = delete;

  // Still on the bus in the session the node was opened in.
  bool OnTheBus() const;

  // The kernel driver bound to the interface as USBDEVFS_GETDRIVER names it ("" for none):
  // "ftdi_sio" for a chip whose driver this user may not detach (open_fails), "usbfs" for one
  // that another program holds (description ""), none otherwise.
  std::string BoundDriver() const;
  // errno of USBDEVFS_DISCONNECT, which detaches that driver: 0, EPERM or ENODATA.
  int DetachError() const;
  // USBDEVFS_CLAIMINTERFACE: 0 or an errno (EBUSY while another driver or opening holds it,
  // ENODEV once the device is gone).
  int Claim();
  void Release();

  // A control transfer; an IN request's answer goes to `answer` (at most setup.Length bytes).
  Completion Control(const SetupPacket& setup, const uint8_t* data, std::vector<uint8_t>& answer);
  // Bytes for the tracker; `taken` is how many went.
  Completion BulkOut(const uint8_t* data, uint32_t length, uint32_t& taken);
  // Gathers the packets the chip has sent by `nowUs`; true once the transfer has ended (a short
  // packet came, or the buffer is full).
  bool PollBulkIn(BulkIn& transfer, uint64_t nowUs, Completion& how);

 private:
  Completion Standard(const SetupPacket& setup, std::vector<uint8_t>& answer);
  Completion Vendor(const SetupPacket& setup, std::vector<uint8_t>& answer);

  const int deviceId_;
  const uint64_t session_;
  std::string product_;
  std::string serial_;
  bool heldElsewhere_ = false;  // scenario description "": another program holds the chip
  bool driverStays_ = false;    // scenario open_fails: the kernel's driver cannot be detached
  uintptr_t token_ = 0;         // the bench handle of a claimed interface
};

}  // namespace ztemu::usb
