/*
 * Mirrors the bench's ftdi trackers into a umockdev testbed as USB devices. Reconcile runs
 * directly or every 5 ms on Watch's thread, and compares each tracker's current session with
 * attached_. A changed session means Remove then Add. Add picks a fresh device number, writes the
 * sysfs and udev record built by Description, registers the node's owner for the ioctl handler and
 * sends the uevent. The handler reads owners_ from umockdev's thread through OwnerOf, so that map
 * has its own mutex, while attached_ and the device numbers are touched only under reconcileMu_.
 */
#include "emulator/UsbBus.h"

#include <chrono>
#include <cstdio>

#include "emulator/Bench.h"
#include "emulator/UsbDescriptors.h"

namespace ztemu::usb {

namespace {

using detail::Bench;

constexpr int kBusNumber = 1;
constexpr int kLastDeviceNumber = 127;  // USB addresses are 7 bits; 1 is the root hub's
constexpr int kUsbDeviceMajor = 189;
constexpr auto kWatchInterval = std::chrono::milliseconds(5);
constexpr char kHostController[] = "/devices/pci0000:00/0000:00:14.0/usb1";

// A sysfs attribute's value on an "A:" line, which umockdev reads as a C string literal. The
// kernel ends each with a line end, which readers such as lsusb take off.
std::string AttributeText(const std::string& value) {
  std::string out;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Escapes as in a C string: a backslash is doubled and a control byte becomes three octal
    // digits, so a tab (9) is written as a backslash followed by 011.
    if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7F) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", u);
      out += octal;
    } else {
      out += c;
    }
  }
  // The appended text is the two characters backslash and n, which umockdev turns into the
  // kernel's line end.
  return out + "\\n";
}

// A udev property's value on an "E:" line, which runs to the line's end: control bytes become
// "_", as udev's own encoding of ID_SERIAL does with what it cannot show.
std::string PropertyText(const std::string& value) {
  std::string out = value;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // A tab inside "A\tB" gives "A_B"; every other byte is kept as it is.
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (const uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// The device as umockdev's record format describes it.
std::string Description(const std::string& devPath, int deviceNumber, int port,
                        const DeviceConfig& config) {
  char ddd[4];
  std::snprintf(ddd, sizeof ddd, "%03d", deviceNumber);
  char bbb[4];
  std::snprintf(bbb, sizeof bbb, "%03d", kBusNumber);
  // An empty description falls back to DeviceConfig's default, and that same text feeds ID_MODEL
  // and the product attribute.
  const std::string product =
      config.Description.empty() ? DeviceConfig{}.Description : config.Description;
  const std::string node = std::string("bus/usb/") + bbb + "/" + ddd;
  // With bus 1 the minor is the device number less one, so device 5 gets minor 4 and the node
  // bus/usb/001/005.
  const int minor = (kBusNumber - 1) * 128 + deviceNumber - 1;
  std::string d = "P: " + devPath + "\n";
  d += "N: " + node + "\n";
  d += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
  d += "E: DEVNAME=/dev/" + node + "\n";
  d += "E: PRODUCT=403/6001/600\nE: TYPE=0/0/0\n";
  d += std::string("E: BUSNUM=") + bbb + "\nE: DEVNUM=" + ddd + "\n";
  d += "E: MAJOR=" + std::to_string(kUsbDeviceMajor) + "\nE: MINOR=" + std::to_string(minor) + "\n";
  d += "E: ID_VENDOR=FTDI\nE: ID_VENDOR_ID=0403\nE: ID_MODEL_ID=6001\nE: ID_REVISION=0600\n";
  d += "E: ID_MODEL=" + PropertyText(product) + "\n";
  d += "E: ID_SERIAL_SHORT=" + PropertyText(config.Serial) + "\n";
  const std::pair<const char*, std::string> attributes[] = {
      {"idVendor", "0403"},
      {"idProduct", "6001"},
      {"bcdDevice", "0600"},
      {"manufacturer", kManufacturer},
      {"product", product},
      {"serial", config.Serial},
      {"busnum", std::to_string(kBusNumber)},
      {"devnum", std::to_string(deviceNumber)},
      {"devpath", std::to_string(port)},
      {"speed", "12"},
      {"version", " 2.00"},
      {"maxchild", "0"},
      {"removable", "removable"},
      {"bConfigurationValue", "1"},
      {"bNumConfigurations", "1"},
      {"bNumInterfaces", " 1"},
      {"bMaxPacketSize0", "8"},
      {"bDeviceClass", "00"},
      {"bDeviceSubClass", "00"},
      {"bDeviceProtocol", "00"},
      {"bmAttributes", "a0"},
      {"bMaxPower", "90mA"},
  };
  for (const auto& [name, value] : attributes) {
    d += std::string("A: ") + name + "=" + AttributeText(value) + "\n";
  }
  // Without a line end: umockdev names the device's /sys/dev/char link after it.
  d += "A: dev=" + std::to_string(kUsbDeviceMajor) + ":" + std::to_string(minor) + "\n";
  d += "H: descriptors=" + Hex(SysfsDescriptors()) + "\n";
  return d;
}

}  // namespace

UsbBus::UsbBus()
    : testbed_(umockdev_testbed_new()),
      handler_([this](const std::string& devnode) { return OwnerOf(devnode); }) {}

UsbBus::~UsbBus() {
  {
    // stop_ is set under stopMu_ so the watcher cannot miss it between its check and its wait.
    // Joining before the unref keeps a running Reconcile from using a freed testbed.
    std::lock_guard lock(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  // The testbed's directory goes with it.
  g_object_unref(testbed_);
}

void UsbBus::Watch() {
  watcher_ = std::thread([this] {
    std::unique_lock lock(stopMu_);
    while (!stop_) {
      // stopMu_ is let go during Reconcile so the destructor can set stop_ without waiting out a
      // whole pass. The predicate ends the wait early once stop_ is set.
      lock.unlock();
      Reconcile();
      lock.lock();
      stopCv_.wait_for(lock, kWatchInterval, [this] { return stop_; });
    }
  });
}

std::optional<NodeOwner> UsbBus::OwnerOf(const std::string& devnode) {
  // Runs on umockdev's thread when a client opens a node. It returns a copy, so the caller keeps
  // no reference into the map after the lock goes.
  std::lock_guard lock(ownersMu_);
  const auto it = owners_.find(devnode);
  if (it == owners_.end()) return std::nullopt;
  return it->second;
}

void UsbBus::Reconcile() {
  std::lock_guard lock(reconcileMu_);
  std::set<int> seen;
  for (const auto& d : Bench::Get().All()) {
    // A tracker with another driver is left out of seen, so the loop below removes one that
    // stopped being ftdi.
    if (Config(d->Id).Driver != Driver::Ftdi) continue;
    seen.insert(d->Id);
    const std::optional<uint64_t> session = Bench::Get().Session(d->Id);
    const auto it = attached_.find(d->Id);
    // No session means the tracker is off the bus. A different session means it came back, so it
    // is removed here and added again below with a new device number.
    if (it != attached_.end() && (!session || it->second.Session != *session)) Remove(d->Id);
    // This also retries a tracker whose earlier Add failed, since Add records it in attached_ only
    // on success.
    if (session && attached_.count(d->Id) == 0) Add(d->Id, *session);
  }
  for (auto it = attached_.begin(); it != attached_.end();) {
    // The iterator moves on before Remove erases its element.
    const int id = (it++)->first;
    if (seen.count(id) == 0) Remove(id);
  }
}

int UsbBus::FreeDeviceNumber() {
  std::set<std::string> used;
  for (const auto& [id, a] : attached_) used.insert(a.DevNode);
  // 127 tries cover all 126 usable numbers (2 to 127), so -1 means every one is held by an
  // attached tracker.
  for (int tries = 0; tries < kLastDeviceNumber; ++tries) {
    // Round robin: after 127 comes 2, so a re-added tracker gets a number after the last one
    // handed out rather than the one it had.
    lastDeviceNumber_ = lastDeviceNumber_ >= kLastDeviceNumber ? 2 : lastDeviceNumber_ + 1;
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", kBusNumber, lastDeviceNumber_);
    if (used.count(node) == 0) return lastDeviceNumber_;
  }
  return -1;
}

void UsbBus::Add(int deviceId, uint64_t session) {
  const int number = FreeDeviceNumber();
  if (number < 0) {
    std::fprintf(stderr, "ztemu-usb: no free USB address for another tracker\n");
    return;
  }
  // The port comes from the bench id, so device 0 sits at 1-1 under the controller path and device
  // 3 at 1-4.
  const int port = deviceId + 1;
  Attached a;
  a.Session = session;
  const std::string devPath =
      std::string(kHostController) + "/" + std::to_string(kBusNumber) + "-" + std::to_string(port);
  a.SysPath = "/sys" + devPath;
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", kBusNumber, number);
  a.DevNode = node;
  // The handler is attached to each node once and kept, so a node reused later by another tracker
  // needs no new attachment.
  if (nodesWithHandler_.insert(a.DevNode).second) {
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, a.DevNode.c_str(), handler_.Base(), &error)) {
      std::fprintf(stderr, "ztemu-usb: cannot serve %s: %s\n", a.DevNode.c_str(),
                   error ? error->message : "?");
      if (error) g_error_free(error);
      return;
    }
  }
  {
    std::lock_guard lock(ownersMu_);
    // The owner is recorded before the device appears, so a client that opens the node as soon as
    // the add event arrives finds it. It is undone below if the add fails.
    owners_[a.DevNode] = NodeOwner{deviceId, session};
  }
  GError* error = nullptr;
  const std::string text = Description(devPath, number, port, Config(deviceId));
  if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
    std::fprintf(stderr, "ztemu-usb: cannot add tracker %s: %s\n", Config(deviceId).Serial.c_str(),
                 error ? error->message : "?");
    if (error) g_error_free(error);
    std::lock_guard lock(ownersMu_);
    owners_.erase(a.DevNode);
    return;
  }
  // umockdev announces a new device by itself only to a process under its preload; this one
  // is not.
  if (!umockdev_in_mock_environment()) umockdev_testbed_uevent(testbed_, a.SysPath.c_str(), "add");
  attached_[deviceId] = a;
}

void UsbBus::Remove(int deviceId) {
  const auto it = attached_.find(deviceId);
  if (it == attached_.end()) return;
  // Copied because the erase ends the element's life.
  const Attached a = it->second;
  attached_.erase(it);
  {
    std::lock_guard lock(ownersMu_);
    // With the owner gone, a new opening of this node gets no function and is answered ENODEV.
    // Openings made earlier keep theirs.
    owners_.erase(a.DevNode);
  }
  // The event reads the device's uevent file, so it goes before the device.
  umockdev_testbed_uevent(testbed_, a.SysPath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, a.SysPath.c_str());
}

}  // namespace ztemu::usb
