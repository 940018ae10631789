// Lists the devices of both emulated libraries in the given directory and asks each for its
// firmware version, the way any program that speaks the libraries' interfaces would:
//   ztemu_listbench DIR  ->  one line per device: "ftdi SERIAL VERSION" or "qm SERIAL VERSION"
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "usb/Ftd2xxApi.h"
#include "usb/QmLibraryApi.h"

namespace {

// READ_FW_VERSION, header only.
const uint8_t kReadFwVersion[14] = {0x0E, 0, 0x0E, 0, 0x04, 0, 0x0A, 0, 0, 0, 0, 0, 0x2A, 0};

// Returns the bytes after the 14-byte header as text, or "-" when the answer is shorter than 14
// bytes, byte 2 is not 14 or byte 4 is not 128. A 23-byte answer gives a 9-character version such
// as "ZTQM-9.12", and an answer of exactly 14 valid bytes gives an empty string rather than "-".
std::string Payload(const uint8_t* answer, size_t n) {
  if (n < 14 || answer[2] != 14 || answer[4] != 128) return "-";
  return std::string(reinterpret_cast<const char*>(answer) + 14, n - 14);
}

// Looks a symbol up by name and casts it to the pointer type given as Fn; dlsym yields null for a
// name the library does not export.
template <class Fn>
Fn Bind(void* lib, const char* name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

}  // namespace

// Exits with 2 on a wrong argument count, 3 when either library fails to load, and 0 otherwise,
// even when no device answered.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  // RTLD_NOW resolves every symbol while loading, so a library with unresolved symbols fails here
  // and not at its first call.
  void* ftdi = dlopen((dir + "/libftd2xx.so").c_str(), RTLD_NOW);
  void* qm = dlopen((dir + "/libZTUSB.so").c_str(), RTLD_NOW);
  // Both libraries must load; if one fails, neither list is printed.
  if (!ftdi || !qm) return 3;

  auto create = Bind<PFT_CreateDeviceInfoList>(ftdi, "FT_CreateDeviceInfoList");
  auto list = Bind<PFT_GetDeviceInfoList>(ftdi, "FT_GetDeviceInfoList");
  auto open = Bind<PFT_OpenEx>(ftdi, "FT_OpenEx");
  auto setTimeouts = Bind<PFT_SetTimeouts>(ftdi, "FT_SetTimeouts");
  auto write = Bind<PFT_Write>(ftdi, "FT_Write");
  auto read = Bind<PFT_Read>(ftdi, "FT_Read");
  auto close = Bind<PFT_Close>(ftdi, "FT_Close");
  FT_DWORD n = 0;
  // The first call only counts the devices, and the list is fetched only when there is at least
  // one.
  if (create(&n) == FT_OK && n > 0) {
    // The vector holds n nodes so the list call has room for each; the loop walks the vector.
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(n);
    if (list(nodes.data(), &n) == FT_OK) {
      for (const auto& node : nodes) {
        std::string version = "-";
        FT_HANDLE h = nullptr;
        if (open(const_cast<char*>(node.SerialNumber), FT_OPEN_BY_SERIAL_NUMBER, &h) == FT_OK) {
          // With 100 ms time-outs, the read below returns after at most about that long when fewer
          // bytes arrive than were asked for.
          setTimeouts(h, 100, 100);
          FT_DWORD done = 0;
          uint8_t answer[64];
          // The write's result is not checked; a failed exchange shows up as an invalid answer,
          // and the version stays "-".
          write(h, const_cast<uint8_t*>(kReadFwVersion), 14, &done);
          // Ask for more than comes: the read returns what arrived within its time-out.
          if (read(h, answer, sizeof answer, &done) == FT_OK) version = Payload(answer, done);
          close(h);
        }
        // A device that would not open is still printed, with "-" as its version.
        std::printf("ftdi %s %s\n", node.SerialNumber, version.c_str());
      }
    }
  }

  auto qmList = Bind<PQM_GetListDevices>(qm, "QM_GetListDevices");
  auto qmOpen = Bind<PQM_OpenDevice>(qm, "QM_OpenDevice");
  auto qmWrite = Bind<PQM_Write>(qm, "QM_Write");
  auto qmRead = Bind<PQM_ReadNotTimeOut>(qm, "QM_ReadNotTimeOut");
  auto qmClose = Bind<PQM_CloseDevice>(qm, "QM_CloseDevice");
  // The first call passes no buffer and gets the number of entries back in count.
  int32_t count = 5;
  if (qmList(QM_ALL_DEVICES, nullptr, &count) == QM_OK && count > 0) {
    // One fixed-size entry per device, so an entry's offset is its index times
    // QM_LIST_ENTRY_BYTES.
    std::vector<uint8_t> entries(count * QM_LIST_ENTRY_BYTES);
    if (qmList(QM_ALL_DEVICES, entries.data(), &count) == QM_OK) {
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + i * QM_LIST_ENTRY_BYTES;
        // Device type, little-endian in bytes 2 and 3: e[2] = 0x04 and e[3] = 0x00 give 4.
        const auto type = static_cast<uint16_t>(e[2] | e[3] << 8);
        const char* serial = reinterpret_cast<const char*>(e + QM_LIST_ENTRY_SERIAL_OFFSET);
        std::string version = "-";
        QM_HANDLE h = nullptr;
        if (qmOpen(type, serial, &h) == QM_OK) {
          uint32_t done = 0;
          uint8_t answer[64];
          qmWrite(h, kReadFwVersion, 14, &done);
          // The read's status is ignored; done alone decides, and Payload turns anything under 14
          // bytes into "-".
          qmRead(h, answer, sizeof answer, &done);
          version = Payload(answer, done);
          // The close takes the handle's address, not the handle.
          qmClose(&h);
        }
        std::printf("qm %s %s\n", serial, version.c_str());
      }
    }
  }
  return 0;
}
