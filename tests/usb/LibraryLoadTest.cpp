#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "usb/DriverLibs.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { Ftdi, Qm };

void* Load(Kind kind, const std::string& path, bool bind) {
  return kind == Kind::Ftdi ? LoadFtdiLibraryFrom(path.c_str(), bind)
                            : LoadQmLibraryFrom(path.c_str(), bind);
}

struct LoadCase {
  const char* Name;
  Kind LoadAs;
  const char* File;
  bool Loads;
};

// ZT_FAKE_DRIVER holds every entry point the program calls and none of those it never calls.
const LoadCase kLoadCases[] = {
    {"VendorWithoutUncalledEntryPoints", Kind::Ftdi, ZT_FAKE_DRIVER, true},
    {"MakersWithoutUncalledEntryPoints", Kind::Qm, ZT_FAKE_DRIVER, true},
    {"VendorLackingGetStatus", Kind::Ftdi, ZT_FAKE_DRIVER_NO_GETSTATUS, false},
    {"MakersLackingSetTimeouts", Kind::Qm, ZT_FAKE_DRIVER_NO_SETTIMEOUTS, false},
    {"VendorFileMissing", Kind::Ftdi, "/nonexistent/libftd2xx.so", false},
    {"MakersFileMissing", Kind::Qm, "/nonexistent/libZTUSB.so", false},
};

class LibraryLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(LibraryLoad, PresentOnlyWithEveryCalledEntryPoint) {
  const LoadCase& c = GetParam();
  const TFtdiApi ftdiBefore = FtdiApi;
  const TQmApi qmBefore = QmApi;
  void* module = Load(c.LoadAs, c.File, /*bind=*/false);
  EXPECT_EQ(module != nullptr, c.Loads);
  // Without binding, the process-wide tables stay as they were.
  EXPECT_EQ(FtdiApi.FT_Write, ftdiBefore.FT_Write);
  EXPECT_EQ(QmApi.QM_Write, qmBefore.QM_Write);
  if (!module) {
    // A refused library is not left loaded behind the program's back.
    EXPECT_EQ(dlopen(c.File, RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LibraryLoad, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(LibraryBind, FillsTheTableOnlyOnSuccess) {
  FtdiApi = TFtdiApi{};
  ASSERT_EQ(LoadFtdiLibraryFrom(ZT_FAKE_DRIVER_NO_GETSTATUS, true), nullptr);
  EXPECT_EQ(FtdiApi.FT_Write, nullptr);
  void* module = LoadFtdiLibraryFrom(ZT_FAKE_DRIVER, true);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(FtdiApi.FT_Write), dlsym(module, "FT_Write"));
  EXPECT_EQ(reinterpret_cast<void*>(FtdiApi.FT_OpenEx), dlsym(module, "FT_OpenEx"));
}

// Runs the probe from a fresh directory with no library search path, so only the directory of
// the executable can supply the libraries.
std::string RunProbeIn(const fs::path& dir) {
  const std::string command = "env -u LD_LIBRARY_PATH '" + (dir / "probe").string() + "'";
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

TEST_F(ExecutableDirectory, NoLibrariesAnywhereMeansBothMissing) {
  if (std::system("ldconfig -p | grep -q -e libftd2xx -e libZTUSB") == 0) {
    GTEST_SKIP() << "a driver library is installed on this system";
  }
  const std::string out = RunProbeIn(dir_);
  EXPECT_EQ(out, "ftdi missing\nqm missing\n");
}

}  // namespace
