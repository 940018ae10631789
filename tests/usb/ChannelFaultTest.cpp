// The channel against libraries that report more bytes than they were given, and against
// missing libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeDriver.h"
#include "usb/DevChannel.h"
#include "usb/DriverLibs.h"

namespace {

class ChannelFault : public testing::TestWithParam<DriverKind> {
 protected:
  void SetUp() override {
    driver_ =
        GetParam() == dkFtdi ? LoadD2xxDriver({}, ZT_FAKE_DRIVER) : LoadQmDriver(ZT_FAKE_DRIVER);
    ASSERT_TRUE(driver_.Present()) << driver_.Reason;
    dev_ = std::make_unique<DevConnection>("5500250", 1, driver_.Table.get());
    auto stateOf =
        reinterpret_cast<FakeDriverState* (*)()>(dlsym(driver_.Module(), "ZtFakeDriverState"));
    ASSERT_NE(stateOf, nullptr);
    fake_ = stateOf();
    *fake_ = FakeDriverState{};
    ASSERT_TRUE(DevOpen(*dev_));
    EXPECT_EQ(fake_->OpenedSerial, "5500250");
  }
  void TearDown() override {
    if (dev_) DevClose(*dev_);
  }

  LoadedDriver driver_;
  std::unique_ptr<DevConnection> dev_;
  FakeDriverState* fake_ = nullptr;
};

TEST_P(ChannelFault, CountsAboveWhatWasAskedAreCut) {
  // Written: a report beyond the piece counts as the piece.
  fake_->WriteReports = {1000, 1000};
  const std::vector<uint8_t> data(65, 0x5A);
  uint32_t written = 0;
  EXPECT_TRUE(DevWritePiece(*dev_, data.data(), 64, written));
  EXPECT_EQ(written, 64u);
  EXPECT_TRUE(DevWrite(*dev_, data.data(), 65));

  // Read: a report beyond the buffer never becomes the result.
  fake_->Queued = 300;
  fake_->ReadReport = 5000;
  std::vector<uint8_t> buffer(100);
  EXPECT_EQ(DevRead(*dev_, buffer.data(), 100, 50), 100);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ChannelFault, testing::Values(dkFtdi, dkQm),
                         [](const auto& info) {
                           return std::string(info.param == dkFtdi ? "Ftdi" : "Qm");
                         });

class MissingLibrary : public testing::TestWithParam<DriverKind> {};

TEST_P(MissingLibrary, EveryOperationFailsQuietly) {
  // A device of a library that did not load has no table.
  DevConnection dev("42", 1, nullptr);
  const uint8_t byte = 0x11;
  EXPECT_TRUE(DevWrite(dev, &byte, 0));
  EXPECT_FALSE(DevOpen(dev));
  EXPECT_FALSE(DevWrite(dev, &byte, 1));
  uint8_t buffer[8];
  std::memset(buffer, 0x77, sizeof(buffer));
  EXPECT_EQ(DevRead(dev, buffer, sizeof(buffer), 10), 0);
  EXPECT_EQ(buffer[0], 0x77);
  DevClose(dev);
}

INSTANTIATE_TEST_SUITE_P(Drivers, MissingLibrary, testing::Values(dkFtdi, dkQm),
                         [](const auto& info) {
                           return std::string(info.param == dkFtdi ? "Ftdi" : "Qm");
                         });

}  // namespace
