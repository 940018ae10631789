#include "emulator/FtdiUsbFunction.h"

#include <algorithm>
#include <cerrno>

#include "emulator/Bench.h"

namespace ztemu::usb {

namespace {

using detail::Bench;
using detail::Io;

// Request types: bits 5 and 6 of bmRequestType.
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kStandard = 0x00;
constexpr uint8_t kVendor = 0x40;

// Standard requests.
enum : uint8_t {
  kGetStatus = 0,
  kClearFeature = 1,
  kSetFeature = 3,
  kGetDescriptor = 6,
  kGetConfiguration = 8,
  kSetConfiguration = 9,
  kGetInterface = 10,
  kSetInterface = 11,
};
constexpr uint8_t kDeviceDescriptorType = 1;
constexpr uint8_t kConfigurationDescriptorType = 2;
constexpr uint8_t kStringDescriptorType = 3;

// FTDI's vendor requests (the names of libftdi1's header).
enum : uint8_t {
  kSioReset = 0,
  kSioModemCtrl = 1,
  kSioSetFlowCtrl = 2,
  kSioSetBaudrate = 3,
  kSioSetData = 4,
  kSioPollModemStatus = 5,
  kSioSetEventChar = 6,
  kSioSetErrorChar = 7,
  kSioSetLatencyTimer = 9,
  kSioGetLatencyTimer = 10,
  kSioSetBitmode = 11,
  kSioReadPins = 12,
};
// SIO_RESET's values: the whole chip, the FIFO from the host, the FIFO to the host.
constexpr uint16_t kResetChip = 0;
constexpr uint16_t kPurgeFromHost = 1;
constexpr uint16_t kPurgeToHost = 2;

// The two status bytes that start every IN packet: the modem status (CTS, DSR, RI, DCD clear;
// bit 0 always set) and the line status (transmitter empty).
constexpr uint8_t kModemStatus = 0x01;
constexpr uint8_t kLineStatus = 0x60;
constexpr uint32_t kStatusBytes = 2;
constexpr uint32_t kPacketDataBytes = kMaxPacketBytes - kStatusBytes;
// A chip whose timer is 0 (an ideal chip on the library bench) holds nothing back; here it
// still answers an IN transfer with nothing to send only after this long, as a timer of 1 ms
// would, so that an idle read does not spin.
constexpr uint64_t kIdealChipIdleUs = 1000;

Completion FromIo(Io io) {
  return io == Io::Ok ? Completion::Done : Completion::Gone;
}

void Answer(std::vector<uint8_t>& answer, const std::vector<uint8_t>& bytes, uint16_t length) {
  answer.assign(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), length));
}

}  // namespace

SetupPacket SetupPacket::From(const uint8_t* b) {
  SetupPacket s;
  s.RequestType = b[0];
  s.Request = b[1];
  s.Value = static_cast<uint16_t>(b[2] | (b[3] << 8));
  s.Index = static_cast<uint16_t>(b[4] | (b[5] << 8));
  s.Length = static_cast<uint16_t>(b[6] | (b[7] << 8));
  return s;
}

FtdiUsbFunction::FtdiUsbFunction(int deviceId, uint64_t session)
    : deviceId_(deviceId), session_(session) {
  const DeviceConfig config = Config(deviceId);
  heldElsewhere_ = config.Description.empty();
  driverStays_ = config.OpenFails;
  // A chip another program holds is still a tracker's chip: its strings read as a tracker's.
  product_ = heldElsewhere_ ? DeviceConfig{}.Description : config.Description;
  serial_ = config.Serial;
}

FtdiUsbFunction::~FtdiUsbFunction() {
  Release();
}

bool FtdiUsbFunction::OnTheBus() const {
  return Bench::Get().Session(deviceId_) == session_;
}

std::string FtdiUsbFunction::BoundDriver() const {
  if (driverStays_) return "ftdi_sio";
  if (heldElsewhere_) return "usbfs";
  return "";
}

int FtdiUsbFunction::DetachError() const {
  if (driverStays_) return EPERM;
  return heldElsewhere_ ? 0 : ENODATA;
}

int FtdiUsbFunction::Claim() {
  if (token_ != 0) return 0;
  if (!OnTheBus()) return ENODEV;
  switch (Bench::Get().Open(deviceId_, Driver::Ftdi, token_)) {
    case Io::Ok:
      return 0;
    case Io::NotFound:
    case Io::Gone:
      token_ = 0;
      return ENODEV;
    default:
      // Held by another opening, another program, or a driver that stays.
      token_ = 0;
      return EBUSY;
  }
}

void FtdiUsbFunction::Release() {
  if (token_ == 0) return;
  int ignored = -1;
  Bench::Get().Close(token_, ignored);
  token_ = 0;
}

Completion FtdiUsbFunction::Control(const SetupPacket& setup, const uint8_t* /*data*/,
                                    std::vector<uint8_t>& answer) {
  answer.clear();
  switch (setup.RequestType & kTypeMask) {
    case kStandard:
      return Standard(setup, answer);
    case kVendor:
      return Vendor(setup, answer);
    default:
      return Completion::Stall;
  }
}

Completion FtdiUsbFunction::Standard(const SetupPacket& setup, std::vector<uint8_t>& answer) {
  switch (setup.Request) {
    case kGetDescriptor: {
      const uint8_t type = static_cast<uint8_t>(setup.Value >> 8);
      const uint8_t index = static_cast<uint8_t>(setup.Value);
      if (type == kDeviceDescriptorType) {
        Answer(answer, DeviceDescriptor(), setup.Length);
      } else if (type == kConfigurationDescriptorType && index == 0) {
        Answer(answer, ConfigurationDescriptor(), setup.Length);
      } else if (type == kStringDescriptorType) {
        const auto string = StringDescriptor(index, product_, serial_);
        if (!string) return Completion::Stall;
        Answer(answer, *string, setup.Length);
      } else {
        // No device qualifier, debug or other descriptor: a full-speed chip stalls.
        return Completion::Stall;
      }
      return Completion::Done;
    }
    case kGetStatus:
      Answer(answer, {0, 0}, setup.Length);
      return Completion::Done;
    case kGetConfiguration:
      Answer(answer, {kConfigurationValue}, setup.Length);
      return Completion::Done;
    case kGetInterface:
      Answer(answer, {0}, setup.Length);
      return Completion::Done;
    case kSetConfiguration:
    case kSetInterface:
    case kClearFeature:
    case kSetFeature:
      return Completion::Done;
    default:
      return Completion::Stall;
  }
}

Completion FtdiUsbFunction::Vendor(const SetupPacket& setup, std::vector<uint8_t>& answer) {
  // The chip's requests act on the bench device through the claimed interface's handle; libftdi1
  // sends none before it has claimed it.
  if (token_ == 0) return Completion::Stall;
  Bench& bench = Bench::Get();
  int deviceId = -1;
  switch (setup.Request) {
    case kSioReset:
      if (setup.Value == kResetChip) return FromIo(bench.Purge(token_, true, true, deviceId));
      if (setup.Value == kPurgeToHost) return FromIo(bench.Purge(token_, true, false, deviceId));
      // The FIFO from the host: the tracker takes every byte at once, so nothing waits there.
      if (setup.Value == kPurgeFromHost) return FromIo(bench.Check(token_, deviceId));
      return Completion::Stall;
    case kSioSetLatencyTimer:
      return FromIo(bench.SetLatency(token_, static_cast<uint8_t>(setup.Value), deviceId));
    case kSioGetLatencyTimer: {
      uint8_t ms = 0;
      const Io io = bench.GetLatency(token_, ms, deviceId);
      Answer(answer, {ms}, setup.Length);
      return FromIo(io);
    }
    case kSioPollModemStatus:
      Answer(answer, {kModemStatus, kLineStatus}, setup.Length);
      return FromIo(bench.Check(token_, deviceId));
    case kSioReadPins:
      Answer(answer, {0}, setup.Length);
      return FromIo(bench.Check(token_, deviceId));
    case kSioModemCtrl:
    case kSioSetFlowCtrl:
    case kSioSetBaudrate:
    case kSioSetData:
    case kSioSetEventChar:
    case kSioSetErrorChar:
    case kSioSetBitmode:
      return FromIo(bench.Check(token_, deviceId));
    default:
      return Completion::Stall;
  }
}

Completion FtdiUsbFunction::BulkOut(const uint8_t* data, uint32_t length, uint32_t& taken) {
  taken = 0;
  if (token_ == 0) return Completion::Stall;
  int deviceId = -1;
  return FromIo(Bench::Get().Write(token_, data, length, taken, deviceId));
}

bool FtdiUsbFunction::PollBulkIn(BulkIn& t, uint64_t nowUs, Completion& how) {
  how = Completion::Done;
  if (token_ == 0) {
    how = Completion::Stall;
    return true;
  }
  // The chip's timer ran out since the last look: whatever it held has come, or a packet of
  // status bytes alone ends the transfer.
  const bool expired = t.Started && nowUs >= t.EndsByUs;
  while (t.Room > kStatusBytes) {
    uint8_t data[kPacketDataBytes];
    const uint32_t room = std::min(kPacketDataBytes, t.Room - kStatusBytes);
    uint32_t got = 0;
    uint64_t nextPacketUs = 0;
    int deviceId = -1;
    if (Bench::Get().TakeSent(token_, data, room, got, nextPacketUs, deviceId) != Io::Ok) {
      how = Completion::Gone;
      return true;
    }
    if (got == 0 && !expired) {
      if (!t.Started) {
        t.Started = true;
        t.EndsByUs = nextPacketUs > nowUs ? nextPacketUs : nowUs + kIdealChipIdleUs;
      } else if (nextPacketUs > t.EndsByUs) {
        t.EndsByUs = nextPacketUs;  // a full packet restarted the timer
      }
      return false;
    }
    t.Bytes.insert(t.Bytes.end(), {kModemStatus, kLineStatus});
    t.Bytes.insert(t.Bytes.end(), data, data + got);
    t.Room -= kStatusBytes + got;
    // A packet shorter than the endpoint's size ends the transfer.
    if (got < kPacketDataBytes) return true;
  }
  return true;
}

}  // namespace ztemu::usb
