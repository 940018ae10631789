// The channel against libraries that report more bytes than they were given, and against
// missing libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DriverFixture.h"
#include "FakeDriver.h"
#include "usb/DevChannel.h"

namespace {

class ChannelFault : public testing::TestWithParam<TDriverKind> {
 protected:
  void SetUp() override {
    void* module = GetParam() == dkFtdi ? LoadFtdiLibraryFrom(ZT_FAKE_DRIVER, true)
                                        : LoadQmLibraryFrom(ZT_FAKE_DRIVER, true);
    ASSERT_NE(module, nullptr);
    (GetParam() == dkFtdi ? FtdiLib : QmLib) = module;
    auto stateOf = reinterpret_cast<TFakeDriverState* (*)()>(dlsym(module, "ZtFakeDriverState"));
    ASSERT_NE(stateOf, nullptr);
    fake_ = stateOf();
    *fake_ = TFakeDriverState{};
    ASSERT_TRUE(DevOpen(dev_));
  }
  void TearDown() override { DevClose(dev_); }

  DriverTablesGuard guard_;
  TDevEntry dev_{"5500250", 1, GetParam()};
  TFakeDriverState* fake_ = nullptr;
};

TEST_P(ChannelFault, CountsAboveWhatWasAskedAreCut) {
  // Written: a report beyond the piece counts as the piece.
  fake_->WriteReports = {1000, 1000};
  const std::vector<uint8_t> data(65, 0x5A);
  uint32_t written = 0;
  EXPECT_TRUE(DevWritePiece(dev_, data.data(), 64, written));
  EXPECT_EQ(written, 64u);
  EXPECT_TRUE(DevWrite(dev_, data.data(), 65));

  // Read: a report beyond the buffer never becomes the result.
  fake_->Queued = 300;
  fake_->ReadReport = 5000;
  std::vector<uint8_t> buffer(100);
  EXPECT_EQ(DevRead(dev_, buffer.data(), 100, 50), 100);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ChannelFault, testing::Values(dkFtdi, dkQm),
                         [](const auto& info) {
                           return std::string(info.param == dkFtdi ? "Ftdi" : "Qm");
                         });

class MissingLibrary : public testing::TestWithParam<TDriverKind> {
 protected:
  DriverTablesGuard guard_;
};

TEST_P(MissingLibrary, EveryOperationFailsQuietly) {
  FtdiLib = nullptr;
  QmLib = nullptr;
  TDevEntry dev("42", 1, GetParam());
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
