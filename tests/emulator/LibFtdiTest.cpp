// The emulated libftdi1 as a program calls it: the list of default FTDI ids with its strings,
// opening a listed device, the library's error codes and texts, reads and writes.
#include <string>
#include <vector>

#include "tests/emulator/EmuTestKit.h"
#include "tests/emulator/LibFtdiKit.h"

namespace {

using namespace emutest;
using ztemu::Driver;

// Vendor id passed to FindAll and OpenDesc together with a product id. A zero pair asks for the
// library's default ids instead.
constexpr int kVendor = 0x0403;

// Each test gets a fresh context from SetUp. TearDown frees any list that is still held, then the
// context.
class LibFtdiTest : public BenchTest {
 protected:
  const LibFtdi& F = LibFtdi::Get();

  void SetUp() override {
    BenchTest::SetUp();
    // Streaming dlerror() shows why the library failed to load.
    ASSERT_NE(F.Module, nullptr) << dlerror();
    ctx_ = F.New();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    // ListFree sets the caller's pointer to null, as the end of the first test checks, so a list
    // the test already freed is not freed twice.
    if (list_) F.ListFree(&list_);
    F.Free(ctx_);
    BenchTest::TearDown();
  }

  // The listed devices, in the library's order.
  std::vector<libusb_device*> List(int vendor = 0, int product = 0) {
    // Freeing the previous list first lets one test call List several times, as the vendor and
    // product checks do, without leaking the earlier nodes.
    if (list_) F.ListFree(&list_);
    const int n = F.FindAll(ctx_, &list_, vendor, product);
    std::vector<libusb_device*> devices;
    for (ftdi_device_list* node = list_; node; node = node->next) devices.push_back(node->dev);
    // The count FindAll returns must equal the nodes linked from list_. For example, three listed
    // FTDI devices give n = 3 and three nodes walked.
    EXPECT_EQ(n, static_cast<int>(devices.size()));
    return devices;
  }

  ftdi_context* ctx_ = nullptr;
  ftdi_device_list* list_ = nullptr;
};

// Of the four devices plugged, the Qm one is not listed. The three FTDI ones are listed in plug
// order, which is why serials 101, 102 and 103 sit at indexes 0, 1 and 2.
TEST_F(LibFtdiTest, ListsTheDefaultIdsWithTheirStrings) {
  ztemu::Plug(Device(Driver::Ftdi, "101"));
  auto busy = Device(Driver::Ftdi, "102");
  // 600000 ms keeps this device enumerating for the whole test.
  busy.EnumeratingMs = 600'000;
  ztemu::Plug(busy);
  ztemu::Plug(Device(Driver::Qm, "201"));
  auto held = Device(Driver::Ftdi, "103");
  // An empty description marks a device that another program holds, as the comment before
  // devices[2] explains.
  held.Description = "";
  ztemu::Plug(held);

  const auto devices = List();
  ASSERT_EQ(devices.size(), 3u);
  char manufacturer[16], description[64], serial[16];
  ASSERT_EQ(F.GetStrings(ctx_, devices[0], manufacturer, sizeof manufacturer, description,
                         sizeof description, serial, sizeof serial),
            0);
  EXPECT_STREQ(manufacturer, "FTDI");
  EXPECT_STREQ(description, "Zemtrak");
  EXPECT_STREQ(serial, "101");
  // Strings are cut to the caller's buffers, and a buffer may be left out.
  char shortSerial[3];
  // Null buffers with length 0 skip manufacturer and description. A 3-byte buffer holds two
  // characters plus the terminator, so "101" becomes "10".
  ASSERT_EQ(F.GetStrings(ctx_, devices[0], nullptr, 0, nullptr, 0, shortSerial, 3), 0);
  EXPECT_STREQ(shortSerial, "10");
  // The device the system is still setting up: its strings cannot be read.
  EXPECT_EQ(F.GetStrings(ctx_, devices[1], nullptr, 0, description, sizeof description, serial,
                         sizeof serial),
            -4);
  // The failed call leaves its text on the context, and Error reads it from there.
  EXPECT_STREQ(F.Error(ctx_), "libusb_open() failed");
  // One that another program holds reads as a tracker's chip: reading its strings claims nothing.
  ASSERT_EQ(F.GetStrings(ctx_, devices[2], nullptr, 0, description, sizeof description, serial,
                         sizeof serial),
            0);
  EXPECT_STREQ(description, "Zemtrak");
  EXPECT_STREQ(serial, "103");

  // Product 0x6001 matches all three listed devices, and 0x6015 matches none.
  EXPECT_EQ(List(kVendor, 0x6001).size(), 3u);
  EXPECT_EQ(List(kVendor, 0x6015).size(), 0u) << "the bench's trackers are FT232R chips";
  F.ListFree(&list_);
  EXPECT_EQ(list_, nullptr);
}

TEST_F(LibFtdiTest, OpensAListedDeviceAndExchangesBytes) {
  const int id = ztemu::Plug(Device(Driver::Ftdi, "101"));
  const auto devices = List();
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(F.OpenDev(ctx_, devices[0]), 0);
  EXPECT_TRUE(ztemu::IsOpen(id));
  // The latency set here is read back through GetLatency on the same open context.
  ASSERT_EQ(F.SetLatency(ctx_, 2), 0);
  unsigned char latency = 0;
  ASSERT_EQ(F.GetLatency(ctx_, &latency), 0);
  EXPECT_EQ(latency, 2);

  const Bytes request = Request(4);  // READ_FW_VERSION
  ASSERT_EQ(F.Write(ctx_, request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  Bytes buffer(64);
  const int got = F.Read(ctx_, buffer.data(), static_cast<int>(buffer.size()));
  ASSERT_GT(got, 0);
  buffer.resize(static_cast<size_t>(got));
  EXPECT_EQ(Parse(buffer).Payload, "ZTQM-9.12");

  // At most what the caller asks for; the rest waits for the next read.
  ztemu::QueueAnswer(id, Bytes(30, 7));
  // Of the 30 bytes queued, a 20-byte request takes 20. The next read gets the remaining 10, and a
  // third gets 0 rather than an error.
  EXPECT_EQ(F.Read(ctx_, buffer.data(), 20), 20);
  EXPECT_EQ(F.Read(ctx_, buffer.data(), 64), 10);
  EXPECT_EQ(F.Read(ctx_, buffer.data(), 64), 0) << "nothing queued: no data, no error";

  ASSERT_EQ(F.Close(ctx_), 0);
  EXPECT_FALSE(ztemu::IsOpen(id));
  // After Close, both reads and writes return -666 and leave the same error text.
  EXPECT_EQ(F.Read(ctx_, buffer.data(), 64), -666);
  EXPECT_EQ(F.Write(ctx_, request.data(), 14), -666);
  EXPECT_STREQ(F.Error(ctx_), "USB device unavailable");
  EXPECT_EQ(F.Close(ctx_), 0) << "closing a closed context is harmless";
}

// Why an open fails, in the library's own words.
struct OpenFailure {
  const char* Name;
  // Runs after the device is listed and before ctx_ opens it. It gets the device's id, a second
  // context and the listed device, and sets up the failure.
  void (*Arrange)(int id, ftdi_context* other, libusb_device* dev);
  int Code;
  const char* Text;
};

// Lets gtest print a case by its Name instead of dumping the struct's bytes.
void PrintTo(const OpenFailure& c, std::ostream* os) {
  *os << c.Name;
}

class LibFtdiOpenFailure : public LibFtdiTest, public testing::WithParamInterface<OpenFailure> {};

TEST_P(LibFtdiOpenFailure, ReportsTheLibrarysReason) {
  const OpenFailure& c = GetParam();
  const int id = ztemu::Plug(Device(Driver::Ftdi, "101"));
  const auto devices = List();
  ASSERT_EQ(devices.size(), 1u);
  ftdi_context* other = F.New();
  // Arrange runs between List and OpenDev, so GoneSinceTheList unplugs a device that is already in
  // the list.
  c.Arrange(id, other, devices[0]);
  EXPECT_EQ(F.OpenDev(ctx_, devices[0]), c.Code);
  EXPECT_STREQ(F.Error(ctx_), c.Text);
  // A failed open leaves no device handle on the context.
  EXPECT_EQ(ctx_->usb_dev, nullptr);
  // The second context is freed whether or not Arrange opened a device with it.
  F.Free(other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibFtdiOpenFailure,
    testing::Values(
        OpenFailure{"Refused",
                    [](int id, ftdi_context*, libusb_device*) {
                      ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.OpenFails = true; });
                    },
                    -8, "inappropriate permissions on device!"},
        OpenFailure{"HeldByAnotherProgram",
                    [](int id, ftdi_context*, libusb_device*) {
                      ztemu::Configure(id, [](ztemu::DeviceConfig& c) { c.Description = ""; });
                    },
                    -5,
                    "unable to claim usb device. Make sure the default FTDI driver is not in use"},
        OpenFailure{"OpenInAnotherContext",
                    [](int, ftdi_context* other, libusb_device* dev) {
                      // An ASSERT inside a void lambda returns only from the lambda. If this open
                      // fails, the test goes on, and the failure is still recorded.
                      ASSERT_EQ(LibFtdi::Get().OpenDev(other, dev), 0);
                    },
                    -5,
                    "unable to claim usb device. Make sure the default FTDI driver is not in use"},
        OpenFailure{"GoneSinceTheList",
                    [](int id, ftdi_context*, libusb_device*) { ztemu::Unplug(id); }, -4,
                    "libusb_open() failed"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ctx_ has the device open. Reading its strings through the same context leaves the device closed
// afterwards.
TEST_F(LibFtdiTest, ReadingStringsClosesTheContextsOwnDevice) {
  const int id = ztemu::Plug(Device(Driver::Ftdi, "101"));
  const auto devices = List();
  ASSERT_EQ(F.OpenDev(ctx_, devices[0]), 0);
  char serial[16];
  ASSERT_EQ(F.GetStrings(ctx_, devices[0], nullptr, 0, nullptr, 0, serial, sizeof serial), 0);
  EXPECT_FALSE(ztemu::IsOpen(id)) << "libftdi1 closes the context's handle after the strings";
}

TEST_F(LibFtdiTest, OpensByDescriptionAndSerial) {
  ztemu::Plug(Device(Driver::Ftdi, "101"));
  const int id = ztemu::Plug(Device(Driver::Ftdi, "102"));
  // Opening by description and serial needs no earlier List call. It picks 102 out of the two
  // devices plugged.
  ASSERT_EQ(F.OpenDesc(ctx_, kVendor, 0x6001, "Zemtrak", "102"), 0);
  EXPECT_TRUE(ztemu::IsOpen(id));
  ftdi_context* other = F.New();
  // No device 103 is plugged, so the open returns -3 with the text "device not found" on the
  // context that tried it.
  EXPECT_EQ(F.OpenDesc(other, kVendor, 0x6001, nullptr, "103"), -3);
  EXPECT_STREQ(F.Error(other), "device not found");
  F.Free(other);
}

TEST_F(LibFtdiTest, WritesReportWhatTheDeviceTook) {
  const int id = ztemu::Plug(Device(Driver::Ftdi, "101"));
  const auto devices = List();
  ASSERT_EQ(F.OpenDev(ctx_, devices[0]), 0);
  // With the device taking at most 10 bytes per write, a 64-byte write reports 10.
  ztemu::SetWriteCap(id, 10);
  const Bytes bytes(64, 0x11);
  EXPECT_EQ(F.Write(ctx_, bytes.data(), 64), 10);
  ztemu::Unplug(id);
  // Once the device is unplugged, the write returns -1, and Close also returns -1 but still clears
  // usb_dev.
  EXPECT_EQ(F.Write(ctx_, bytes.data(), 64), -1);
  EXPECT_STREQ(F.Error(ctx_), "usb bulk write failed");
  EXPECT_EQ(F.Close(ctx_), -1);
  EXPECT_EQ(ctx_->usb_dev, nullptr);
}

}  // namespace
