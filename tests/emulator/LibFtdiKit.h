// The emulated libftdi1 opened by path, as a program loads it, for the bench's tests.
#pragma once

#include <dlfcn.h>
#include <libftdi1/ftdi.h>

namespace emutest {

// Function pointers into the emulated libftdi1, each typed from libftdi1's own declaration through
// decltype, so every call made through the table is checked against the library's real signature.
struct LibFtdi {
  void* Module = nullptr;
  decltype(&ftdi_new) New;
  decltype(&ftdi_free) Free;
  decltype(&ftdi_usb_find_all) FindAll;
  decltype(&ftdi_list_free) ListFree;
  decltype(&ftdi_usb_get_strings) GetStrings;
  decltype(&ftdi_usb_open_dev) OpenDev;
  decltype(&ftdi_usb_open_desc) OpenDesc;
  decltype(&ftdi_usb_close) Close;
  decltype(&ftdi_usb_reset) Reset;
  decltype(&ftdi_set_latency_timer) SetLatency;
  decltype(&ftdi_get_latency_timer) GetLatency;
  decltype(&ftdi_read_data) Read;
  decltype(&ftdi_write_data) Write;
  decltype(&ftdi_get_error_string) Error;

  static const LibFtdi& Get() {
    // Built once, on the first call, as a function-local static, and later calls return the same
    // table. If dlopen fails, Module stays null and nothing is bound, so callers check Module
    // first, as the test fixtures do with dlerror().
    static const LibFtdi lib = [] {
      LibFtdi l;
      // RTLD_NOW resolves all of the library's symbols at load time, so a library that cannot be
      // linked fails here rather than at its first call.
      l.Module = dlopen(ZTEMU_LIB_DIR "/libftdi1.so.2", RTLD_NOW);
      if (!l.Module) return l;
      // One generic lambda serves every member: the target pointer type is taken from the member
      // it is given, and the dlsym result is cast to it. A symbol that is not found leaves that
      // member null.
      auto bind = [&](const char* name, auto& fn) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(l.Module, name));
      };
      bind("ftdi_new", l.New);
      bind("ftdi_free", l.Free);
      bind("ftdi_usb_find_all", l.FindAll);
      bind("ftdi_list_free", l.ListFree);
      bind("ftdi_usb_get_strings", l.GetStrings);
      bind("ftdi_usb_open_dev", l.OpenDev);
      bind("ftdi_usb_open_desc", l.OpenDesc);
      bind("ftdi_usb_close", l.Close);
      bind("ftdi_usb_reset", l.Reset);
      bind("ftdi_set_latency_timer", l.SetLatency);
      bind("ftdi_get_latency_timer", l.GetLatency);
      bind("ftdi_read_data", l.Read);
      bind("ftdi_write_data", l.Write);
      bind("ftdi_get_error_string", l.Error);
      return l;
    }();
    return lib;
  }
};

}  // namespace emutest
