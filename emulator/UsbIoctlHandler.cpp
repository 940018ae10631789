// clang-format off
#include <sys/ioctl.h>  // before <linux/usbdevice_fs.h>, which uses its macros
// clang-format on
#include "emulator/UsbIoctlHandler.h"

#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "emulator/Bench.h"
#include "emulator/FtdiUsbFunction.h"

namespace ztemu::usb {

namespace {

// A control URB's buffer holds the 8-byte setup packet first and the data stage after it.
constexpr size_t kSetupBytes = 8;
// What this usbfs can do, as libusb asks: bulk transfers of any length in one URB.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
// Given back as the ioctl's result, not written to the client's memory.
constexpr int kFullSpeed = 2;  // enum usb_device_speed: USB_SPEED_FULL

bool Tracing() {
  // Read once per process.
  static const bool on = std::getenv("ZTEMU_USB_TRACE") != nullptr;
  return on;
}

// One URB as the kernel holds it between its submission and its reaping: the client's URB and
// buffer, resolved into this process, and how it ended.
struct Urb {
  UMockdevIoctlData* Block = nullptr;   // struct usbdevfs_urb
  UMockdevIoctlData* Buffer = nullptr;  // its buffer, null when it has none
  std::unique_ptr<BulkIn> In;           // a bulk IN transfer still gathering packets
  int Status = 0;
  int Actual = 0;

  usbdevfs_urb& Fields() const { return *reinterpret_cast<usbdevfs_urb*>(Block->data); }
  // Urb frees nothing when destroyed; its references go only through Release, which nulls them.
  // The moved-from entries left behind in a deque can therefore be dropped without touching the
  // objects.
  void Release() {
    if (Buffer) g_object_unref(Buffer);
    if (Block) g_object_unref(Block);
    Buffer = Block = nullptr;
  }
};

int StatusOf(Completion how) {
  switch (how) {
    case Completion::Done:
      return 0;
    case Completion::Stall:
      return -EPIPE;
    case Completion::Gone:
      break;
  }
  // Gone, like any value outside the switch, gives -ESHUTDOWN.
  return -ESHUTDOWN;
}

void Reply(UMockdevIoctlClient* client, int error) {
  // An error completes the call with -1 and sets the client's errno to that error.
  umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
}

// Resolves the ioctl's argument as `bytes` bytes of the client's memory; null on failure.
UMockdevIoctlData* ArgumentBlock(UMockdevIoctlClient* client, size_t bytes) {
  GError* error = nullptr;
  UMockdevIoctlData* block =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, bytes, &error);
  if (error) g_error_free(error);
  return block;
}

}  // namespace

struct UsbIoctlHandler::Opening {
  ~Opening() {
    // Closing the node releases every URB still held, whether reaped or not.
    for (Urb& u : InFlight) u.Release();
    for (Urb& u : Done) u.Release();
  }
  std::unique_ptr<FtdiUsbFunction> Function;  // null: the node belongs to no device now
  std::deque<Urb> InFlight;                   // bulk IN transfers, in order of submission
  std::deque<Urb> Done;                       // ended, waiting to be reaped
  bool Gone = false;

  // The device left the bus: what is in flight ends with -ESHUTDOWN.
  void CheckOnTheBus() {
    // Repeated calls do nothing once Gone is set, and an opening with no function counts as off
    // the bus.
    if (Gone || (Function && Function->OnTheBus())) return;
    Gone = true;
    // Each pending bulk IN ends at once with its gathered bytes dropped, so its reap reports
    // -ESHUTDOWN with Actual 0.
    for (Urb& u : InFlight) {
      u.Status = -ESHUTDOWN;
      u.In.reset();
      Done.push_back(std::move(u));
    }
    InFlight.clear();
  }

  // The first bulk IN transfer takes what the chip has sent; true when one ended.
  void PollIn() {
    if (InFlight.empty() || Gone) return;
    // Only the oldest IN transfer is polled, so IN transfers end in the order they were submitted.
    Urb& u = InFlight.front();
    Completion how;
    if (!Function->PollBulkIn(*u.In, detail::NowUs(), how)) return;
    u.Status = StatusOf(how);
    u.Actual = static_cast<int>(u.In->Bytes.size());
    // The bytes go into the client's resolved buffer, which umockdev copies back when the URB is
    // reaped.
    if (u.Buffer) std::memcpy(u.Buffer->data, u.In->Bytes.data(), u.In->Bytes.size());
    u.In.reset();
    Done.push_back(std::move(u));
    InFlight.pop_front();
    // When the transfer ended because the device left, CheckOnTheBus ends the transfers behind it
    // too, provided the function reports itself off the bus.
    if (how == Completion::Gone) CheckOnTheBus();
  }
};

UsbIoctlHandler::UsbIoctlHandler(OwnerOf ownerOf)
    : ownerOf_(std::move(ownerOf)), base_(umockdev_ioctl_base_new()) {
  // this is passed as the signal data, so the destructor can disconnect exactly these handlers.
  g_signal_connect(base_, "handle-ioctl", G_CALLBACK(&UsbIoctlHandler::OnIoctl), this);
  g_signal_connect(base_, "client-connected", G_CALLBACK(&UsbIoctlHandler::OnConnected), this);
}

UsbIoctlHandler::~UsbIoctlHandler() {
  g_signal_handlers_disconnect_by_data(base_, this);
  g_object_unref(base_);
}

void UsbIoctlHandler::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* h = static_cast<UsbIoctlHandler*>(self);
  // The client is held until it disconnects; OnConnectionChanged drops this reference.
  g_object_ref(client);
  g_signal_connect(client, "notify::connected", G_CALLBACK(&UsbIoctlHandler::OnConnectionChanged),
                   self);
  // The opening is made at connect time, so it binds to the owner and session the node has at that
  // moment, and a later replug does not change it.
  h->OpeningOf(client);
}

void UsbIoctlHandler::OnConnectionChanged(GObject* object, GParamSpec*, gpointer self) {
  auto* client = reinterpret_cast<UMockdevIoctlClient*>(object);
  if (umockdev_ioctl_client_get_connected(client)) return;
  // The program closed the node or ended: its claim and its URBs go.
  auto* h = static_cast<UsbIoctlHandler*>(self);
  // Erasing the opening destroys its function and releases its URBs.
  h->openings_.erase(client);
  g_signal_handlers_disconnect_by_data(client, self);
  g_object_unref(client);
}

UsbIoctlHandler::Opening& UsbIoctlHandler::OpeningOf(UMockdevIoctlClient* client) {
  auto& o = openings_[client];
  if (!o) {
    o = std::make_unique<Opening>();
    if (const auto owner = ownerOf_(umockdev_ioctl_client_get_devnode(client))) {
      o->Function = std::make_unique<FtdiUsbFunction>(owner->DeviceId, owner->Session);
    }
  }
  return *o;
}

gboolean UsbIoctlHandler::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* h = static_cast<UsbIoctlHandler*>(self);
  h->Handle(client, h->OpeningOf(client));
  // TRUE: every ioctl on these nodes is answered here, including the ones turned down.
  return TRUE;
}

void UsbIoctlHandler::Handle(UMockdevIoctlClient* client, Opening& o) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  // Checked first, so a device that left since the last call has its transfers ended before any
  // reap or request.
  o.CheckOnTheBus();
  if (Tracing() && request != USBDEVFS_REAPURBNDELAY) {
    std::fprintf(stderr, "ztemu-usb: %s ioctl 0x%lx%s\n", umockdev_ioctl_client_get_devnode(client),
                 request, o.Gone ? " (gone)" : "");
  }

  // Reaping comes before the ENODEV check, so URBs that ended, even with -ESHUTDOWN, can still be
  // collected after the device left. Both forms answer at once: EAGAIN when nothing is done, or
  // ENODEV once gone.
  if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    o.PollIn();
    if (o.Done.empty()) {
      Reply(client, o.Gone ? ENODEV : EAGAIN);
      return;
    }
    Urb u = std::move(o.Done.front());
    o.Done.pop_front();
    // Status and length are written into the client's URB block, which umockdev writes back.
    u.Fields().status = u.Status;
    u.Fields().actual_length = u.Actual;
    // The argument points at the client's pointer, hence a block the size of a pointer.
    UMockdevIoctlData* target = ArgumentBlock(client, sizeof(void*));
    if (!target) {
      u.Release();
      Reply(client, EFAULT);
      return;
    }
    // umockdev writes the URB and its buffer back and points the client's pointer at it.
    umockdev_ioctl_data_set_ptr(target, 0, u.Block);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(target);
    u.Release();
    return;
  }
  // Every other request needs a device that is still there and has an owner.
  if (o.Gone || !o.Function) {
    Reply(client, ENODEV);
    return;
  }

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = ArgumentBlock(client, sizeof(uint32_t));
      if (!caps) return Reply(client, EFAULT);
      std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
      Reply(client, 0);
      g_object_unref(caps);
      return;
    }
    case USBDEVFS_GET_SPEED:
      // The speed is the ioctl's return value.
      umockdev_ioctl_client_complete(client, kFullSpeed, 0);
      return;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      UMockdevIoctlData* number = ArgumentBlock(client, sizeof(unsigned int));
      if (!number) return Reply(client, EFAULT);
      unsigned int interface = 0;
      std::memcpy(&interface, number->data, sizeof interface);
      g_object_unref(number);
      // The configuration has only interface 0.
      if (interface != 0) return Reply(client, EINVAL);
      if (request == USBDEVFS_RELEASEINTERFACE) {
        o.Function->Release();
        return Reply(client, 0);
      }
      return Reply(client, o.Function->Claim());
    }
    case USBDEVFS_GETDRIVER: {
      const std::string driver = o.Function->BoundDriver();
      // An empty name means no driver holds the interface.
      if (driver.empty()) return Reply(client, ENODATA);
      UMockdevIoctlData* block = ArgumentBlock(client, sizeof(usbdevfs_getdriver));
      if (!block) return Reply(client, EFAULT);
      auto* d = reinterpret_cast<usbdevfs_getdriver*>(block->data);
      std::snprintf(d->driver, sizeof d->driver, "%s", driver.c_str());
      Reply(client, 0);
      g_object_unref(block);
      return;
    }
    case USBDEVFS_IOCTL: {
      UMockdevIoctlData* block = ArgumentBlock(client, sizeof(usbdevfs_ioctl));
      if (!block) return Reply(client, EFAULT);
      const int code = reinterpret_cast<usbdevfs_ioctl*>(block->data)->ioctl_code;
      g_object_unref(block);
      // Of the wrapped requests only disconnect and connect are served: disconnect's result comes
      // from the function, and connect always succeeds.
      if (code == static_cast<int>(USBDEVFS_DISCONNECT))
        return Reply(client, o.Function->DetachError());
      if (code == static_cast<int>(USBDEVFS_CONNECT)) return Reply(client, 0);
      return Reply(client, ENOTTY);
    }
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
      // Accepted without effect.
      return Reply(client, 0);
    case USBDEVFS_DISCARDURB: {
      unsigned long address = 0;
      // The argument is the client's URB address itself, compared with the address each submitted
      // block was resolved from.
      std::memcpy(&address, umockdev_ioctl_client_get_arg(client)->data, sizeof address);
      for (auto it = o.InFlight.begin(); it != o.InFlight.end(); ++it) {
        // Only bulk IN transfers wait in InFlight; any other URB is already in Done and answers
        // EINVAL.
        if (it->Block->client_addr != address) continue;
        Urb u = std::move(*it);
        o.InFlight.erase(it);
        // What it gathered before it was cancelled stays in it.
        u.Status = -ENOENT;
        u.Actual = static_cast<int>(u.In->Bytes.size());
        if (u.Buffer) std::memcpy(u.Buffer->data, u.In->Bytes.data(), u.In->Bytes.size());
        u.In.reset();
        o.Done.push_back(std::move(u));
        return Reply(client, 0);
      }
      return Reply(client, EINVAL);
    }
    case USBDEVFS_SUBMITURB:
      break;
    default:
      return Reply(client, ENOTTY);
  }

  // USBDEVFS_SUBMITURB.
  Urb u;
  u.Block = ArgumentBlock(client, sizeof(usbdevfs_urb));
  if (!u.Block) return Reply(client, EFAULT);
  const usbdevfs_urb& f = u.Fields();
  if (f.buffer_length > 0) {
    GError* error = nullptr;
    u.Buffer = umockdev_ioctl_data_resolve(u.Block, offsetof(usbdevfs_urb, buffer),
                                           static_cast<size_t>(f.buffer_length), &error);
    if (error) g_error_free(error);
    if (!u.Buffer) {
      u.Release();
      return Reply(client, EFAULT);
    }
  }
  // A negative buffer_length counts as 0.
  const auto length = static_cast<uint32_t>(std::max(f.buffer_length, 0));
  uint8_t* bytes = u.Buffer ? u.Buffer->data : nullptr;
  // A control transfer needs at least the setup packet; its data stage follows it in the same
  // buffer.
  if (f.type == USBDEVFS_URB_TYPE_CONTROL && f.endpoint == 0 && length >= kSetupBytes) {
    const SetupPacket setup = SetupPacket::From(bytes);
    std::vector<uint8_t> answer;
    const Completion how = o.Function->Control(setup, bytes + kSetupBytes, answer);
    // An answer longer than the room is cut: a 72-byte buffer leaves 64 bytes of room, so a
    // 100-byte answer copies 64.
    const size_t room = length - kSetupBytes;
    const size_t n = std::min(answer.size(), room);
    std::memcpy(bytes + kSetupBytes, answer.data(), n);
    u.Status = StatusOf(how);
    // IN reports what was copied, while OUT reports the whole wLength once the function accepted
    // it, and 0 otherwise.
    u.Actual = setup.In() ? static_cast<int>(n) : (how == Completion::Done ? setup.Length : 0);
  } else if (f.type == USBDEVFS_URB_TYPE_BULK && f.endpoint == kBulkOutEndpoint) {
    uint32_t taken = 0;
    // Bulk OUT ends at once with the count the function took.
    u.Status = StatusOf(o.Function->BulkOut(bytes, length, taken));
    u.Actual = static_cast<int>(taken);
  } else if (f.type == USBDEVFS_URB_TYPE_BULK && f.endpoint == kBulkInEndpoint) {
    // Bulk IN is acknowledged before it has data, then stays in InFlight until PollIn finds the
    // chip's bytes on a later reap.
    u.In = std::make_unique<BulkIn>(length);
    o.InFlight.push_back(std::move(u));
    Reply(client, 0);
    o.PollIn();
    return;
  } else {
    u.Release();
    return Reply(client, EINVAL);
  }
  // Control and bulk OUT URBs finish at submission and wait only to be reaped.
  o.Done.push_back(std::move(u));
  Reply(client, 0);
}

}  // namespace ztemu::usb
