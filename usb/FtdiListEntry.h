// What one entry of the FTDI vendor library's device list stands for. An entry shows neither
// serial nor description while another process holds the device open (the list's flags then say
// it is open), and while the library has not finished enumerating it (no such flag): the first is
// a state that lasts as long as the other program keeps the device, the second passes in moments.
// One classification for everything that reads the list: the device scan, the device-list
// watcher, and the station's checks.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FtdiEntryState {
  Usable,         // its serial and description are there
  HeldElsewhere,  // open in another process: its strings are hidden and it cannot be opened here
  Enumerating,    // no strings yet and not open anywhere: the library is still setting it up
};

// Bit 0 of a list node's Flags: the device is open (in this process or another).
constexpr uint32_t kFtdiFlagOpened = 1;

// The state of a list node by its Flags and its Description field of `descriptionBytes` bytes.
// A device that this process holds open keeps its strings in the list: it is usable.
FtdiEntryState ClassifyFtdiEntry(uint32_t flags, const char* description, size_t descriptionBytes);
