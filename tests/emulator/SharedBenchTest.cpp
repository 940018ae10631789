// One bench behind both libraries: in this process (libraries opened by path, bench linked),
// and in a separate program that reads the scenario file at load time.
#include <cstdio>
#include <fstream>

#include "tests/emulator/EmuTestKit.h"

namespace {

using namespace emutest;
using ztemu::Driver;

// Two FTDI devices and one QM device; "102" runs its application, which ignores packets, so its
// version query gets no answer.
const char* kScenario = R"({"devices": [
  {"driver": "ftdi", "serial": "101"},
  {"driver": "qm", "serial": "201", "dev_type": 4, "firmware": "ZTRX-3.04"},
  {"driver": "ftdi", "serial": "102", "mode": "app"}]})";

class SharedBench : public BenchTest {};

// Each library counts only the devices of its own driver: two FTDI, one QM. Plugging and
// unplugging through the control interface changes those counts at once.
TEST_F(SharedBench, EachLibraryListsItsOwnDevicesOfTheOneBench) {
  ASSERT_TRUE(ztemu::LoadScenarioText(kScenario));
  FT_DWORD n = 0;
  ASSERT_EQ(L.CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(n, 2u);
  int32_t count = 5;
  ASSERT_EQ(L.QmList(QM_ALL_DEVICES, nullptr, &count), QM_OK);
  EXPECT_EQ(count, 1);

  // A device plugged through the control interface shows in the library at once.
  ztemu::Plug(Device(Driver::Qm, "202"));
  ASSERT_EQ(L.QmList(QM_ALL_DEVICES, nullptr, &count), QM_OK);
  EXPECT_EQ(count, 2);
  ztemu::Unplug(ztemu::FindDevice(Driver::Ftdi, "101"));
  ASSERT_EQ(L.CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(n, 1u);
}

// Runs the list program through the shell, with ZTEMU_SCENARIO naming the scenario file and output
// sent to temporary files. It expects exit status 0 and returns the program's output, and its
// errors too when asked. ZTEMU_LISTBENCH and ZTEMU_LIB_DIR are string literals joined into the
// command.
std::string RunListBench(const std::string& scenarioPath, std::string* errors) {
  const std::string out = testing::TempDir() + "ztemu_listbench.out";
  const std::string err = testing::TempDir() + "ztemu_listbench.err";
  const std::string command = "ZTEMU_SCENARIO='" + scenarioPath + "' '" ZTEMU_LISTBENCH "' '" +
                              ZTEMU_LIB_DIR "' >'" + out + "' 2>'" + err + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  auto slurp = [](const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  if (errors) *errors = slurp(err);
  return slurp(out);
}

TEST(SharedBenchProgram, ReadsTheScenarioAtLoadAndServesBothLibraries) {
  const std::string path = testing::TempDir() + "ztemu_scenario.json";
  std::ofstream(path) << kScenario;
  std::string errors;
  // FTDI lines come before the QM line because the program lists the FTDI library first. "102"
  // shows "-" because it sends no answer.
  EXPECT_EQ(RunListBench(path, &errors), "ftdi 101 ZTQM-9.12\nftdi 102 -\nqm 201 ZTRX-3.04\n");
  EXPECT_EQ(errors, "");

  std::ofstream(path) << R"({"devices": [{"driver": "ftdi"}]})";
  // A refused scenario still lets the program run and exit 0, but with no devices and the reason
  // on its error output.
  EXPECT_EQ(RunListBench(path, &errors), "") << "a broken scenario gives an empty bench";
  EXPECT_NE(errors.find("serial"), std::string::npos) << errors;
  std::remove(path.c_str());
}

}  // namespace
