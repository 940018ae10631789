#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "usb/DriverLibs.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { Ftdi, Qm };

LoadedDriver Load(Kind kind, const std::string& path) {
  return kind == Kind::Ftdi ? LoadD2xxDriver({}, path) : LoadQmDriver(path);
}

// A file that is no library at all, as a library of another architecture is to the loader.
// Made once per process and removed again when the process ends.
std::string notALibraryFile;

void RemoveNotALibrary() {
  std::remove(notALibraryFile.c_str());
}

std::string NotALibrary() {
  if (notALibraryFile.empty()) {
    notALibraryFile = testing::TempDir() + "zt-not-a-library-" + std::to_string(getpid()) + ".so";
    FILE* f = std::fopen(notALibraryFile.c_str(), "w");
    if (f) {
      // Longer than an ELF header, so that the loader reads the header and refuses it.
      for (int i = 0; i < 16; ++i) std::fputs("not an ELF object\n", f);
      std::fclose(f);
    }
    std::atexit(RemoveNotALibrary);
  }
  return notALibraryFile;
}

struct LoadCase {
  const char* Name;
  Kind LoadAs;
  std::string File;
  bool Loads;
  const char* Reason;  // a part of the loader's reason for a file that is there; null: none
};

// ZT_FAKE_DRIVER holds every entry point the program calls and none of those it never calls.
const LoadCase kLoadCases[] = {
    {"VendorWithoutUncalledEntryPoints", Kind::Ftdi, ZT_FAKE_DRIVER, true, nullptr},
    {"MakersWithoutUncalledEntryPoints", Kind::Qm, ZT_FAKE_DRIVER, true, nullptr},
    {"VendorLackingGetStatus", Kind::Ftdi, ZT_FAKE_DRIVER_NO_GETSTATUS, false, "FT_GetStatus"},
    {"MakersLackingSetTimeouts", Kind::Qm, ZT_FAKE_DRIVER_NO_SETTIMEOUTS, false, "QM_SetTimeouts"},
    {"VendorNotALibrary", Kind::Ftdi, NotALibrary(), false, "ELF"},
    {"VendorFileMissing", Kind::Ftdi, "/nonexistent/libftd2xx.so", false, nullptr},
    {"MakersFileMissing", Kind::Qm, "/nonexistent/libZTUSB.so", false, nullptr},
};

class LibraryLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(LibraryLoad, PresentOnlyWithEveryCalledEntryPointElseBrokenWithTheReason) {
  const LoadCase& c = GetParam();
  const LoadedDriver loaded = Load(c.LoadAs, c.File);
  EXPECT_EQ(loaded.Present(), c.Loads);
  if (c.Loads) {
    EXPECT_EQ(loaded.Table->Kind, c.LoadAs == Kind::Ftdi ? dkFtdi : dkQm);
    EXPECT_EQ(loaded.Module(), dlopen(c.File.c_str(), RTLD_NOW | RTLD_NOLOAD));
    EXPECT_EQ(loaded.File, c.File);
    return;
  }
  // A refused library is not left loaded behind the program's back.
  EXPECT_EQ(dlopen(c.File.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(loaded.Broken(), c.Reason != nullptr);
  if (c.Reason != nullptr) {
    EXPECT_EQ(loaded.File, c.File);
    EXPECT_NE(loaded.Reason.find(c.Reason), std::string::npos) << loaded.Reason;
  } else {
    EXPECT_TRUE(loaded.File.empty()) << loaded.File;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LibraryLoad, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Runs the probe from a fresh directory with no library search path, so only the directory of
// the executable can supply the libraries.
// `ftdiDriver` as the settings' FtdiDriver. Tests of the vendor's library name "d2xx": with
// auto, a system that has Debian's libftdi1 installed would serve FTDI devices through it.
std::string RunProbeIn(const fs::path& dir, const std::string& ftdiDriver = "d2xx") {
  const std::string command =
      "env -u LD_LIBRARY_PATH '" + (dir / "probe").string() + "' " + ftdiDriver;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof(chunk), pipe)) out.append(chunk, n);
  pclose(pipe);
  return out;
}

class ExecutableDirectory : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zt-libprobe-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    fs::copy_file(ZT_LIB_PROBE, dir_ / "probe");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ExecutableDirectory, LibrariesBesideTheProgramAreFound) {
  // Only the versioned vendor file is there: the second name is tried too.
  fs::copy_file(ZT_FAKE_DRIVER, dir_ / "libftd2xx.so.1");
  fs::copy_file(ZT_FAKE_DRIVER, dir_ / "libZTUSB.so");
  const std::string out = RunProbeIn(dir_);
  EXPECT_NE(out.find("ftdi " + (dir_ / "libftd2xx.so.1").string()), std::string::npos) << out;
  EXPECT_NE(out.find("qm " + (dir_ / "libZTUSB.so").string()), std::string::npos) << out;
}

TEST_F(ExecutableDirectory, BrokenLibrariesAreToldApartFromMissingOnes) {
  fs::copy_file(ZT_FAKE_DRIVER_NO_GETSTATUS, dir_ / "libftd2xx.so");
  fs::copy_file(NotALibrary(), dir_ / "libZTUSB.so");
  const std::string out = RunProbeIn(dir_);
  EXPECT_NE(out.find("ftdi broken " + (dir_ / "libftd2xx.so").string() + ": "), std::string::npos)
      << out;
  EXPECT_NE(out.find("FT_GetStatus"), std::string::npos) << out;
  EXPECT_NE(out.find("qm broken " + (dir_ / "libZTUSB.so").string() + ": "), std::string::npos)
      << out;
}

TEST_F(ExecutableDirectory, NoLibrariesAnywhereMeansBothMissing) {
  if (std::system("ldconfig -p | grep -q -e libftd2xx -e libZTUSB") == 0) {
    GTEST_SKIP() << "a driver library is installed on this system";
  }
  const std::string out = RunProbeIn(dir_);
  EXPECT_EQ(out, "ftdi missing\nqm missing\n");
}

}  // namespace
