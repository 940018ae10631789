// What the bench's tests share: the two emulated libraries opened by path the way a program
// loads them, a packet builder of the tests' own, and a fixture with an empty bench.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/EmuControl.h"
#include "platform/DynamicLibrary.h"
#include "usb/Ftd2xxApi.h"
#include "usb/QmLibraryApi.h"

namespace emutest {

using Bytes = std::vector<uint8_t>;

struct Libs {
  void* Ftdi = nullptr;
  void* Qm = nullptr;
  PFT_CreateDeviceInfoList CreateDeviceInfoList;
  PFT_GetDeviceInfoList GetDeviceInfoList;
  PFT_OpenEx OpenEx;
  PFT_Close Close;
  PFT_ResetDevice ResetDevice;
  PFT_SetTimeouts SetTimeouts;
  PFT_GetStatus GetStatus;
  PFT_Read Read;
  PFT_Write Write;
  PQM_GetListDevices QmList;
  PQM_OpenDevice QmOpen;
  PQM_CloseDevice QmClose;
  PQM_ReadNotTimeOut QmRead;
  PQM_Write QmWrite;
  PQM_SetTimeouts QmSetTimeouts;

  std::string Error;  // why a library did not load

  // The address of `name` in `lib`, null when it has none.
  static void* Symbol(void* lib, const char* name) {
    std::string reason;
    return platform::LibrarySymbol(lib, name, reason);
  }

  // Both libraries from the build's emulator directory by their full paths, loaded once per
  // process, as the program loads a driver library.
  static const Libs& Get() {
    static const Libs libs = [] {
      Libs l;
      const platform::LibraryOpen ftdi = platform::OpenLibraryFile(ZTEMU_FTDI_LIBRARY);
      const platform::LibraryOpen qm = platform::OpenLibraryFile(ZTEMU_QM_LIBRARY);
      l.Ftdi = ftdi.Module;
      l.Qm = qm.Module;
      l.Error = ftdi.File + " " + ftdi.Reason + " " + qm.File + " " + qm.Reason;
      if (!l.Ftdi || !l.Qm) return l;
      auto bind = [](void* lib, const char* name, auto& fn) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(Symbol(lib, name));
      };
      bind(l.Ftdi, "FT_CreateDeviceInfoList", l.CreateDeviceInfoList);
      bind(l.Ftdi, "FT_GetDeviceInfoList", l.GetDeviceInfoList);
      bind(l.Ftdi, "FT_OpenEx", l.OpenEx);
      bind(l.Ftdi, "FT_Close", l.Close);
      bind(l.Ftdi, "FT_ResetDevice", l.ResetDevice);
      bind(l.Ftdi, "FT_SetTimeouts", l.SetTimeouts);
      bind(l.Ftdi, "FT_GetStatus", l.GetStatus);
      bind(l.Ftdi, "FT_Read", l.Read);
      bind(l.Ftdi, "FT_Write", l.Write);
      bind(l.Qm, "QM_GetListDevices", l.QmList);
      bind(l.Qm, "QM_OpenDevice", l.QmOpen);
      bind(l.Qm, "QM_CloseDevice", l.QmClose);
      bind(l.Qm, "QM_ReadNotTimeOut", l.QmRead);
      bind(l.Qm, "QM_Write", l.QmWrite);
      bind(l.Qm, "QM_SetTimeouts", l.QmSetTimeouts);
      return l;
    }();
    return libs;
  }
};

// End-around-carry sum of little-endian words, as the bootloader checks it.
inline uint16_t Sum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; i += 2) {
    s += p[i] | (i + 1 < n ? p[i + 1] << 8 : 0);
    if (s > 0xFFFF) s -= 0xFFFF;
  }
  return static_cast<uint16_t>(s);
}

inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline Bytes Request(uint16_t code, uint16_t sector = 10, uint32_t address = 0,
                     const Bytes& payload = {}) {
  Bytes b(14 + payload.size(), 0);
  Put16(b, 0, static_cast<uint16_t>(b.size()));
  Put16(b, 2, 14);
  Put16(b, 4, code);
  Put16(b, 6, sector);
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(address >> (8 * i));
  // Guarded: g++ 12 takes the copy of an empty payload for one past the header.
  if (!payload.empty()) std::copy(payload.begin(), payload.end(), b.begin() + 14);
  Put16(b, 12, Sum(b.data(), b.size()));
  return b;
}

inline Bytes Part(uint8_t seed) {
  Bytes p(512);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  return p;
}

struct Answer {
  uint16_t Length = 0, HeaderLength = 0, Code = 0, Sector = 0;
  uint32_t Address = 0;
  bool ChecksumOk = false;
  std::string Payload;
};

// A text command or answer as bytes on the wire.
inline Bytes TextOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

inline Answer Parse(const Bytes& b) {
  Answer a;
  if (b.size() < 14) return a;
  auto le16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
  a.Length = le16(0);
  a.HeaderLength = le16(2);
  a.Code = le16(4);
  a.Sector = le16(6);
  a.Address = le16(8) | static_cast<uint32_t>(le16(10)) << 16;
  Bytes zeroed = b;
  Put16(zeroed, 12, 0);
  a.ChecksumOk = Sum(zeroed.data(), zeroed.size()) == le16(12);
  a.Payload.assign(b.begin() + 14, b.end());
  return a;
}

inline ztemu::DeviceConfig Device(ztemu::Driver driver, const std::string& serial) {
  ztemu::DeviceConfig c;
  c.Driver = driver;
  c.Serial = serial;
  return c;
}

inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

class BenchTest : public testing::Test {
 protected:
  const Libs& L = Libs::Get();

  void SetUp() override {
    ASSERT_TRUE(L.Ftdi && L.Qm) << L.Error;
    ztemu::Reset();
  }
  void TearDown() override { ztemu::Reset(); }

  // Plugs an FTDI tracker and opens it with a short read time-out.
  FT_HANDLE PlugOpen(ztemu::DeviceConfig config, int* id = nullptr) {
    const int dev = ztemu::Plug(config);
    if (id) *id = dev;
    FT_HANDLE h = nullptr;
    EXPECT_EQ(L.OpenEx(const_cast<char*>(config.Serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &h),
              FT_OK);
    L.SetTimeouts(h, 100, 100);
    return h;
  }

  // Writes in pieces of `piece` bytes, as the loader does.
  void Send(FT_HANDLE h, const Bytes& bytes, size_t piece = 64) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      FT_DWORD written = 0;
      const auto n = static_cast<FT_DWORD>(std::min(piece, bytes.size() - at));
      ASSERT_EQ(L.Write(h, const_cast<uint8_t*>(bytes.data() + at), n, &written), FT_OK);
      ASSERT_EQ(written, n);
    }
  }

  // Everything queued now; answers are queued as soon as a request is complete.
  Bytes Queued(FT_HANDLE h) {
    FT_DWORD rx = 0, tx = 0, ev = 0;
    if (L.GetStatus(h, &rx, &tx, &ev) != FT_OK || rx == 0) return {};
    Bytes b(rx);
    FT_DWORD got = 0;
    EXPECT_EQ(L.Read(h, b.data(), rx, &got), FT_OK);
    b.resize(got);
    return b;
  }

  Answer Exchange(FT_HANDLE h, const Bytes& request) {
    Send(h, request);
    return Parse(Queued(h));
  }
};

}  // namespace emutest
