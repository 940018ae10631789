// The control socket of ztemu-usb (its --control PATH). Its ftdi trackers live in this
// process's bench behind the USB bus; its qm trackers in the bench of the program under test,
// which the stand-in libZTUSB.so serves there on a socket of its own. Each request goes where
// its tracker is, `list` asks both, and a change to an ftdi tracker reaches the bus (and udev)
// before the answer. Internal to the emulator.
#pragma once

#include <string>
#include <string_view>

#include "emulator/ControlCommands.h"
#include "emulator/UsbBus.h"

namespace ztemu::usb {

class UsbTierControl {
 public:
  // `programSocket`: where the program's own bench (its qm trackers) answers.
  UsbTierControl(UsbBus& bus, std::string programSocket)
      : bus_(bus), programSocket_(std::move(programSocket)) {}

  detail::ControlReply Answer(std::string_view request);

 private:
  detail::ControlReply Here(const ControlRequest& r);
  detail::ControlReply InTheProgram(std::string_view request);
  bool ProgramHasQm(const std::string& serial);

  UsbBus& bus_;
  const std::string programSocket_;
};

}  // namespace ztemu::usb
