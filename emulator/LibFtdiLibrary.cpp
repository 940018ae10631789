// libftdi1.so.2: Debian's libftdi1 over the bench's FTDI devices. Types and signatures come
// from the library's published header; return codes and error texts follow the library's own
// documentation. The open device lives in the context's usb_dev field, which the real library
// uses for its libusb handle, so a context set up with ftdi_init works as well as ftdi_new's.
#define _FTDI_DISABLE_DEPRECATED
#include <libftdi1/ftdi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "emulator/EntryPoint.h"
#include "emulator/LibraryCall.h"

using ztemu::Driver;
using ztemu::detail::Bench;
using ztemu::detail::Io;
using ztemu::detail::LibraryCall;
using ztemu::detail::Listed;
using ztemu::detail::ReadRule;

namespace {

constexpr int kFtdiVendor = 0x0403;
constexpr int kBenchProduct = 0x6001;  // every tracker of the bench is an FT232R
// The products ftdi_usb_find_all looks for when given vendor and product 0.
constexpr int kDefaultProducts[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
constexpr int kDefaultLatencyMs = 16;
constexpr int kDefaultUsbTimeoutMs = 5000;
constexpr int kDefaultChunkBytes = 4096;
constexpr char kManufacturer[] = "FTDI";

// Device pointers handed out in lists: the bench's device id, spaced like real pointers.
constexpr uintptr_t kDeviceBase = 0x5D000000;
constexpr uintptr_t kDeviceStep = 0x10;

libusb_device* DeviceOf(int id) {
  return reinterpret_cast<libusb_device*>(kDeviceBase + kDeviceStep * static_cast<uintptr_t>(id));
}

// -1 for a pointer this library never handed out.
int IdOf(const libusb_device* dev) {
  const auto p = reinterpret_cast<uintptr_t>(dev);
  if (p < kDeviceBase || (p - kDeviceBase) % kDeviceStep != 0) return -1;
  return static_cast<int>((p - kDeviceBase) / kDeviceStep);
}

uintptr_t TokenOf(const ftdi_context* ftdi) {
  return reinterpret_cast<uintptr_t>(ftdi->usb_dev);
}

// The library's ftdi_error_return: remember the text, return the code.
int Fail(LibraryCall& call, ftdi_context* ftdi, int code, const char* text) {
  if (ftdi) ftdi->error_str = text;
  return call.Finish(code);
}

// A status a test injected, with a text that says so.
bool Injected(LibraryCall& call, ftdi_context* ftdi, int& result) {
  if (!call.Injected()) return false;
  result = Fail(call, ftdi, static_cast<int>(call.Injected()), "failure injected by the bench");
  return true;
}

// Its strings cannot be read yet: the system is still setting the device up. (One that another
// program holds reads its strings as a tracker's: reading them claims nothing; its open fails.)
bool Unreadable(const Listed& l) {
  return l.Enumerating;
}

// The description a device shows: one held by another program is still a tracker's chip.
std::string DescriptionOf(const Listed& l) {
  return l.Description.empty() ? ztemu::DeviceConfig{}.Description : l.Description;
}

bool ProductMatches(int vendor, int product) {
  if (vendor == 0 && product == 0) {
    return std::find(std::begin(kDefaultProducts), std::end(kDefaultProducts), kBenchProduct) !=
           std::end(kDefaultProducts);
  }
  return vendor == kFtdiVendor && product == kBenchProduct;
}

// The listed device behind a pointer, if it is still on the bus.
bool Lookup(const libusb_device* dev, Listed& out) {
  const int id = IdOf(dev);
  if (id < 0) return false;
  for (const Listed& l : Bench::Get().List(Driver::Ftdi)) {
    if (l.Id == id) {
      out = l;
      return true;
    }
  }
  return false;
}

// Copies a string descriptor as libusb_get_string_descriptor_ascii does: at most len - 1
// characters and a closing zero.
void CopyString(char* dst, int len, const std::string& src) {
  if (!dst || len <= 0) return;
  const size_t n = std::min(src.size(), static_cast<size_t>(len - 1));
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void InitContext(ftdi_context* ftdi) {
  std::memset(ftdi, 0, sizeof *ftdi);
  ftdi->usb_read_timeout = kDefaultUsbTimeoutMs;
  ftdi->usb_write_timeout = kDefaultUsbTimeoutMs;
  ftdi->type = TYPE_BM;
  ftdi->baudrate = -1;
  ftdi->readbuffer_chunksize = kDefaultChunkBytes;
  ftdi->writebuffer_chunksize = kDefaultChunkBytes;
  ftdi->interface = 0;
  ftdi->index = INTERFACE_A;
  ftdi->in_ep = 0x02;
  ftdi->out_ep = 0x81;
  ftdi->module_detach_mode = AUTO_DETACH_SIO_MODULE;
}

// Opens a listed device into the context, as ftdi_usb_open_dev does.
int OpenInto(LibraryCall& call, ftdi_context* ftdi, const Listed& l) {
  call.Rec().DeviceId = l.Id;
  call.Rec().Text = l.Serial;
  uintptr_t token = 0;
  switch (Bench::Get().Open(l.Id, Driver::Ftdi, token)) {
    case Io::Ok:
      ftdi->usb_dev = reinterpret_cast<libusb_device_handle*>(token);
      ftdi->type = TYPE_R;
      ftdi->baudrate = 9600;
      ftdi->max_packet_size = 64;
      return call.Finish(0);
    case Io::Refused:
      // The kernel's serial driver could not be detached: not allowed for this user.
      return Fail(call, ftdi, -8, "inappropriate permissions on device!");
    case Io::Busy:
    case Io::InUse:
      return Fail(call, ftdi, -5,
                  "unable to claim usb device. Make sure the default FTDI driver is not in use");
    default:
      return Fail(call, ftdi, -4, "libusb_open() failed");
  }
}

// Calls that need an open device and change nothing the bench models.
int Plain(const char* function, ftdi_context* ftdi, std::initializer_list<int64_t> args,
          int unavailableCode) {
  LibraryCall call(function, args);
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!ftdi || !ftdi->usb_dev) return Fail(call, ftdi, unavailableCode, "USB device unavailable");
  if (Bench::Get().Check(TokenOf(ftdi), call.Rec().DeviceId) != Io::Ok) {
    return Fail(call, ftdi, -1, "usb control transfer failed");
  }
  return call.Finish(0);
}

int Flush(const char* function, ftdi_context* ftdi, bool rx, bool tx, int unavailableCode) {
  LibraryCall call(function, {});
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!ftdi || !ftdi->usb_dev) return Fail(call, ftdi, unavailableCode, "USB device unavailable");
  if (Bench::Get().Purge(TokenOf(ftdi), rx, tx, call.Rec().DeviceId) != Io::Ok) {
    return Fail(call, ftdi, -1,
                rx ? "FTDI purge of RX buffer failed" : "FTDI purge of TX buffer failed");
  }
  return call.Finish(0);
}

}  // namespace

ZT_EXPORT int ftdi_init(ftdi_context* ftdi) {
  LibraryCall call("ftdi_init", {});
  if (!ftdi) return call.Finish(-1);
  InitContext(ftdi);
  return call.Finish(0);
}

ZT_EXPORT ftdi_context* ftdi_new(void) {
  LibraryCall call("ftdi_new", {});
  if (call.Injected()) {
    call.Finish(call.Injected());
    return nullptr;
  }
  auto* ftdi = static_cast<ftdi_context*>(std::malloc(sizeof(ftdi_context)));
  if (!ftdi) return nullptr;
  InitContext(ftdi);
  return ftdi;
}

ZT_EXPORT int ftdi_set_interface(ftdi_context* ftdi, enum ftdi_interface interface) {
  LibraryCall call("ftdi_set_interface", {interface});
  if (!ftdi) return Fail(call, ftdi, -2, "USB device unavailable");
  if (ftdi->usb_dev)
    return Fail(call, ftdi, -3, "Interface can not be changed on an already open device");
  // An FT232R has one interface: A (or any).
  if (interface != INTERFACE_ANY && interface != INTERFACE_A) {
    return Fail(call, ftdi, -1, "Unknown interface");
  }
  return call.Finish(0);
}

ZT_EXPORT void ftdi_deinit(ftdi_context* ftdi) {
  LibraryCall call("ftdi_deinit", {});
  if (!ftdi || !ftdi->usb_dev) return;
  // The library closes a device still open; nothing is reset.
  Bench::Get().Close(TokenOf(ftdi), call.Rec().DeviceId);
  ftdi->usb_dev = nullptr;
}

ZT_EXPORT void ftdi_free(ftdi_context* ftdi) {
  if (!ftdi) return;
  ftdi_deinit(ftdi);
  std::free(ftdi);
}

ZT_EXPORT void ftdi_set_usbdev(ftdi_context* ftdi, libusb_device_handle* usbdev) {
  if (ftdi) ftdi->usb_dev = usbdev;
}

ZT_EXPORT struct ftdi_version_info ftdi_get_library_version(void) {
  // The version of Debian 12's libftdi1-2, which this library stands in for.
  return {1, 5, 0, "1.5", "emulated"};
}

ZT_EXPORT int ftdi_usb_find_all(ftdi_context* ftdi, ftdi_device_list** devlist, int vendor,
                                int product) {
  LibraryCall call("ftdi_usb_find_all", {vendor, product});
  if (devlist) *devlist = nullptr;
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!devlist) return Fail(call, ftdi, -3, "out of memory");
  if (!ProductMatches(vendor, product)) return call.Finish(0);
  ftdi_device_list** tail = devlist;
  int count = 0;
  for (const Listed& l : Bench::Get().List(Driver::Ftdi)) {
    auto* node = static_cast<ftdi_device_list*>(std::malloc(sizeof(ftdi_device_list)));
    if (!node) return Fail(call, ftdi, -3, "out of memory");
    node->next = nullptr;
    node->dev = DeviceOf(l.Id);
    *tail = node;
    tail = &node->next;
    ++count;
  }
  call.Rec().Bytes = count;
  return call.Finish(count);
}

ZT_EXPORT void ftdi_list_free2(ftdi_device_list* devlist) {
  while (devlist) {
    ftdi_device_list* next = devlist->next;
    std::free(devlist);
    devlist = next;
  }
}

ZT_EXPORT void ftdi_list_free(ftdi_device_list** devlist) {
  if (!devlist) return;
  ftdi_list_free2(*devlist);
  *devlist = nullptr;
}

ZT_EXPORT int ftdi_usb_get_strings2(ftdi_context* ftdi, libusb_device* dev, char* manufacturer,
                                    int mnf_len, char* description, int desc_len, char* serial,
                                    int serial_len) {
  LibraryCall call("ftdi_usb_get_strings2", {mnf_len, desc_len, serial_len});
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!ftdi || !dev) return Fail(call, ftdi, -1, "ftdi context or device invalid");
  Listed l;
  // A device gone from the bus, or one the system is still setting up.
  if (!Lookup(dev, l) || Unreadable(l)) return Fail(call, ftdi, -4, "libusb_open() failed");
  call.Rec().DeviceId = l.Id;
  CopyString(manufacturer, mnf_len, kManufacturer);
  CopyString(description, desc_len, DescriptionOf(l));
  CopyString(serial, serial_len, l.Serial);
  return call.Finish(0);
}

ZT_EXPORT int ftdi_usb_get_strings(ftdi_context* ftdi, libusb_device* dev, char* manufacturer,
                                   int mnf_len, char* description, int desc_len, char* serial,
                                   int serial_len) {
  const int result = ftdi_usb_get_strings2(ftdi, dev, manufacturer, mnf_len, description, desc_len,
                                           serial, serial_len);
  // The library opens the device into the context to read the strings and closes the
  // context's device afterwards, also one the caller had opened in it.
  if (result == 0 && ftdi && ftdi->usb_dev) {
    int ignored = -1;
    Bench::Get().Close(TokenOf(ftdi), ignored);
    ftdi->usb_dev = nullptr;
  }
  return result;
}

ZT_EXPORT int ftdi_usb_open_dev(ftdi_context* ftdi, libusb_device* dev) {
  LibraryCall call("ftdi_usb_open_dev", {});
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!ftdi) return Fail(call, ftdi, -8, "ftdi context invalid");
  Listed l;
  if (!Lookup(dev, l)) return Fail(call, ftdi, -4, "libusb_open() failed");
  return OpenInto(call, ftdi, l);
}

ZT_EXPORT int ftdi_usb_open_desc_index(ftdi_context* ftdi, int vendor, int product,
                                       const char* description, const char* serial,
                                       unsigned int index) {
  LibraryCall call("ftdi_usb_open_desc_index", {vendor, product, index});
  if (serial) call.Rec().Text = serial;
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!ftdi) return Fail(call, ftdi, -11, "ftdi context invalid");
  if (vendor != kFtdiVendor || product != kBenchProduct) {
    return Fail(call, ftdi, -3, "device not found");
  }
  for (const Listed& l : Bench::Get().List(Driver::Ftdi)) {
    if (description || serial) {
      // The library opens every candidate to read its strings, and gives up at the first one
      // it cannot read.
      if (Unreadable(l)) return Fail(call, ftdi, -4, "usb_open() failed");
      if (description && DescriptionOf(l) != description) continue;
      if (serial && l.Serial != serial) continue;
    }
    if (index > 0) {
      --index;
      continue;
    }
    return OpenInto(call, ftdi, l);
  }
  return Fail(call, ftdi, -3, "device not found");
}

ZT_EXPORT int ftdi_usb_open_desc(ftdi_context* ftdi, int vendor, int product,
                                 const char* description, const char* serial) {
  return ftdi_usb_open_desc_index(ftdi, vendor, product, description, serial, 0);
}

ZT_EXPORT int ftdi_usb_open(ftdi_context* ftdi, int vendor, int product) {
  return ftdi_usb_open_desc_index(ftdi, vendor, product, nullptr, nullptr, 0);
}

ZT_EXPORT int ftdi_usb_close(ftdi_context* ftdi) {
  LibraryCall call("ftdi_usb_close", {});
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!ftdi) return Fail(call, ftdi, -3, "ftdi context invalid");
  if (!ftdi->usb_dev) return call.Finish(0);
  const Io io = Bench::Get().Close(TokenOf(ftdi), call.Rec().DeviceId);
  ftdi->usb_dev = nullptr;
  // A device that left the bus cannot release its interface, but the handle is closed.
  if (io != Io::Ok) return Fail(call, ftdi, -1, "usb_release failed");
  return call.Finish(0);
}

ZT_EXPORT int ftdi_usb_reset(ftdi_context* ftdi) {
  // Resetting the chip loses what sits in its buffers; the tracker behind it runs on.
  return Flush("ftdi_usb_reset", ftdi, true, true, -2);
}

ZT_EXPORT int ftdi_tciflush(ftdi_context* ftdi) {
  return Flush("ftdi_tciflush", ftdi, true, false, -2);
}

ZT_EXPORT int ftdi_tcoflush(ftdi_context* ftdi) {
  return Flush("ftdi_tcoflush", ftdi, false, true, -2);
}

ZT_EXPORT int ftdi_tcioflush(ftdi_context* ftdi) {
  return Flush("ftdi_tcioflush", ftdi, true, true, -3);
}

ZT_EXPORT int ftdi_usb_purge_rx_buffer(ftdi_context* ftdi) {
  return Flush("ftdi_usb_purge_rx_buffer", ftdi, true, false, -2);
}

ZT_EXPORT int ftdi_usb_purge_tx_buffer(ftdi_context* ftdi) {
  return Flush("ftdi_usb_purge_tx_buffer", ftdi, false, true, -2);
}

ZT_EXPORT int ftdi_usb_purge_buffers(ftdi_context* ftdi) {
  return Flush("ftdi_usb_purge_buffers", ftdi, true, true, -3);
}

ZT_EXPORT int ftdi_set_baudrate(ftdi_context* ftdi, int baudrate) {
  const int result = Plain("ftdi_set_baudrate", ftdi, {baudrate}, -3);
  if (result == 0) ftdi->baudrate = baudrate;
  return result;
}

ZT_EXPORT int ftdi_set_line_property(ftdi_context* ftdi, enum ftdi_bits_type bits,
                                     enum ftdi_stopbits_type sbit, enum ftdi_parity_type parity) {
  return Plain("ftdi_set_line_property", ftdi, {bits, sbit, parity}, -2);
}

ZT_EXPORT int ftdi_setflowctrl(ftdi_context* ftdi, int flowctrl) {
  return Plain("ftdi_setflowctrl", ftdi, {flowctrl}, -2);
}

ZT_EXPORT int ftdi_setdtr_rts(ftdi_context* ftdi, int dtr, int rts) {
  return Plain("ftdi_setdtr_rts", ftdi, {dtr, rts}, -2);
}

ZT_EXPORT int ftdi_read_data_set_chunksize(ftdi_context* ftdi, unsigned int chunksize) {
  if (!ftdi) return -1;
  ftdi->readbuffer_chunksize = chunksize;
  return 0;
}

ZT_EXPORT int ftdi_write_data_set_chunksize(ftdi_context* ftdi, unsigned int chunksize) {
  if (!ftdi) return -1;
  ftdi->writebuffer_chunksize = chunksize;
  return 0;
}

ZT_EXPORT int ftdi_set_latency_timer(ftdi_context* ftdi, unsigned char latency) {
  LibraryCall call("ftdi_set_latency_timer", {latency});
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (latency < 1) return Fail(call, ftdi, -1, "latency out of range. Only valid for 1-255");
  if (!ftdi || !ftdi->usb_dev) return Fail(call, ftdi, -3, "USB device unavailable");
  if (Bench::Get().SetLatency(TokenOf(ftdi), latency, call.Rec().DeviceId) != Io::Ok) {
    return Fail(call, ftdi, -2, "unable to set latency timer");
  }
  return call.Finish(0);
}

ZT_EXPORT int ftdi_get_latency_timer(ftdi_context* ftdi, unsigned char* latency) {
  LibraryCall call("ftdi_get_latency_timer", {});
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!ftdi || !ftdi->usb_dev) return Fail(call, ftdi, -2, "USB device unavailable");
  uint8_t ms = kDefaultLatencyMs;
  if (Bench::Get().GetLatency(TokenOf(ftdi), ms, call.Rec().DeviceId) != Io::Ok) {
    return Fail(call, ftdi, -1, "reading latency timer failed");
  }
  if (latency) *latency = ms;
  return call.Finish(0);
}

ZT_EXPORT int ftdi_read_data(ftdi_context* ftdi, unsigned char* buf, int size) {
  LibraryCall call("ftdi_read_data", {size});
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!ftdi || !ftdi->usb_dev) return Fail(call, ftdi, -666, "USB device unavailable");
  if (!buf || size < 0) return Fail(call, ftdi, -1, "usb bulk read failed");
  // The chip's packets until one brings no data or the request is filled.
  uint32_t got = 0;
  const Io io = Bench::Get().Read(TokenOf(ftdi), buf, static_cast<uint32_t>(size),
                                  ReadRule::Packets, got, call.Rec().DeviceId);
  if (io != Io::Ok) return Fail(call, ftdi, -1, "usb bulk read failed");
  // The library keeps what a transfer brought beyond the size asked for in its own buffer; here
  // that is what the chip has already sent and the host has not taken.
  uint32_t queued = 0;
  int deviceId = -1;
  Bench::Get().QueueLength(TokenOf(ftdi), queued, deviceId);
  ftdi->readbuffer_remaining = queued;
  return call.Finish(static_cast<int>(call.Reported(got)));
}

ZT_EXPORT int ftdi_write_data(ftdi_context* ftdi, const unsigned char* buf, int size) {
  LibraryCall call("ftdi_write_data", {size});
  int result;
  if (Injected(call, ftdi, result)) return result;
  if (!ftdi || !ftdi->usb_dev) return Fail(call, ftdi, -666, "USB device unavailable");
  if ((!buf && size > 0) || size < 0) return Fail(call, ftdi, -1, "usb bulk write failed");
  uint32_t written = 0;
  const Io io = Bench::Get().Write(TokenOf(ftdi), buf, static_cast<uint32_t>(size), written,
                                   call.Rec().DeviceId);
  if (io != Io::Ok) return Fail(call, ftdi, -1, "usb bulk write failed");
  return call.Finish(static_cast<int>(call.Reported(written)));
}

ZT_EXPORT const char* ftdi_get_error_string(ftdi_context* ftdi) {
  if (!ftdi) return "";
  return ftdi->error_str ? ftdi->error_str : "";
}

// The bench reads its scenario when the library is loaded, as the other two libraries do.
__attribute__((constructor)) static void LoadBench() {
  Bench::Get();
}
