// The real USB stack as a benchmark: FTDI trackers with their chips at the power-on 16 ms,
// flashed by ztflash through libftdi1 (it sets its own 2 ms), on the library bench (the stand-in
// libftdi1) and under ztemu-usb (the system's libftdi1 and libusb over umockdev), each next to a
// bare libftdi1 client that makes the same write and acknowledgement exchanges and nothing else,
// run at the same time on a bench (and a bus) of its own so that both meet the same load of the
// machine. The client's figure is what the bench tier itself costs; ztflash's over the client's
// is the program's own share.
#pragma once

#include <string>

namespace ztbench {

struct UsbStackPaths {
  std::string Ztflash;
  std::string Client;    // zt_bench_ftdiclient
  std::string ZtemuUsb;  // build/emulator/ztemu-usb
  std::string EmulatorDir;
};

// One measuring run of `devices` trackers on both tiers, printed as key=value lines (medians
// over the trackers of each run, ratios over the FTDI floor): lib_ratio, lib_client_ratio,
// usb_ratio, usb_client_ratio, client_floor_ms, parts, failed.
bool RunUsbStack(int devices, const UsbStackPaths& paths);

}  // namespace ztbench
