// The scan's comparison of known devices with the lists found: a table of snapshots.
#include <gtest/gtest.h>

#include "usb/ScanComparison.h"

namespace {

DeviceKey Ftdi(const char* serial) {
  return {dkFtdi, serial};
}
DeviceKey Qm(const char* serial) {
  return {dkQm, serial};
}

struct ComparisonCase {
  const char* Name;
  std::vector<DeviceKey> Known;
  std::vector<DeviceKey> Found;
  ListedLibraries Listed;
  std::vector<size_t> Gone;
  std::vector<size_t> StillHere;
  std::vector<size_t> New;
};

}  // namespace

TEST(ScanComparisonTest, KnownDevicesAreTheListedOnesOfTheirLibraryWithTheirSerialText) {
  const ListedLibraries both;
  const std::vector<ComparisonCase> cases = {
      {"nothing known, nothing listed", {}, {}, both, {}, {}, {}},
      {"nothing listed: every known device is gone",
       {Ftdi("5"), Qm("7")},
       {},
       both,
       {0, 1},
       {},
       {}},
      {"a known device listed again is not new; another listed one is",
       {Ftdi("31"), Ftdi("32")},
       {Ftdi("31"), Qm("33")},
       both,
       {1},
       {0},
       {1}},
      // Tracker 21 on each library: pulling the FTDI one leaves the other one here.
      {"one serial on both libraries, both listed",
       {Ftdi("21"), Qm("21")},
       {Ftdi("21"), Qm("21")},
       both,
       {},
       {0, 1},
       {}},
      {"one serial on both libraries, the FTDI one pulled",
       {Ftdi("21"), Qm("21")},
       {Qm("21")},
       both,
       {0},
       {1},
       {}},
      {"one serial on both libraries, the maker's one pulled",
       {Ftdi("21"), Qm("21")},
       {Ftdi("21")},
       both,
       {1},
       {0},
       {}},
      {"a known device is not the same serial on the other library",
       {Ftdi("21")},
       {Qm("21")},
       both,
       {0},
       {},
       {0}},
      // Serials that are not numbers all count as -1; their texts still tell them apart.
      {"two serials that are not numbers, one pulled",
       {Ftdi("FT12AB"), Ftdi("FT34CD")},
       {Ftdi("FT34CD")},
       both,
       {0},
       {1},
       {}},
      {"a serial that is not a number is not another one",
       {Ftdi("FT12AB")},
       {Ftdi("FT34CD")},
       both,
       {0},
       {},
       {0}},
      // The number of "00777" and "777" is the same; the library opens them by their texts.
      {"leading zeros make another serial", {Qm("00777")}, {Qm("777")}, both, {0}, {}, {0}},
      {"the text is compared whole and by case",
       {Ftdi("ab12")},
       {Ftdi("AB12"), Ftdi("ab12 ")},
       both,
       {0},
       {},
       {0, 1}},
      // Two records with one key (one chip listed twice): each known record takes one.
      {"two known records with one key take one listed device each",
       {Ftdi("X"), Ftdi("X")},
       {Ftdi("X"), Ftdi("X"), Ftdi("X")},
       both,
       {},
       {0, 1},
       {2}},
      {"two known records with one key, one listed",
       {Ftdi("X"), Ftdi("X")},
       {Ftdi("X")},
       both,
       {1},
       {0},
       {}},
      // A library whose list failed says nothing about its devices.
      {"the FTDI list failed",
       {Ftdi("41"), Qm("42"), Qm("43")},
       {Qm("42")},
       {.Ftdi = false, .Qm = true},
       {2},
       {1},
       {}},
      {"the maker's list failed",
       {Ftdi("41"), Qm("42")},
       {Ftdi("44")},
       {.Ftdi = true, .Qm = false},
       {0},
       {},
       {0}},
      {"both lists failed", {Ftdi("41"), Qm("42")}, {}, {.Ftdi = false, .Qm = false}, {}, {}, {}},
  };
  for (const ComparisonCase& c : cases) {
    const ScanComparison result = CompareScan(c.Known, c.Found, c.Listed);
    EXPECT_EQ(result.Gone, c.Gone) << c.Name;
    EXPECT_EQ(result.StillHere, c.StillHere) << c.Name;
    EXPECT_EQ(result.New, c.New) << c.Name;
  }
}
