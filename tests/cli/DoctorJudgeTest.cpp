// The verdicts of `ztflash doctor` for facts a station cannot be made to show here (a device node
// this user may not open, a latency timer the library does not take, a slow timer, an old
// Windows): each case states the facts and the verdict they must give.
#include <gtest/gtest.h>

#include "cli/DoctorJudge.h"

namespace {

// Builds one USB device node that differs between cases only by product name and `problem`. A
// non-empty `problem` stands for a node this user cannot open; an empty one stands for a node the
// user can open.
platform::UsbDeviceNode Node(const std::string& product, const std::string& problem) {
  platform::UsbDeviceNode node;
  node.Node = "/dev/bus/usb/001/004";
  node.ProductId = "6001";
  node.Product = product;
  node.Serial = "1001";
  node.AccessProblem = problem;
  return node;
}

// Builds one identified tracker in boot mode on the "ftdi" library, so the latency verdict in each
// case rests only on how the timer was read (`read`) and the milliseconds it gave (`ms`).
TrackerEntryFacts FtdiTracker(LatencyRead read, int ms) {
  TrackerEntryFacts entry;
  entry.Library = "ftdi";
  entry.Serial = "1001";
  entry.State = InspectedDevice::State::Identified;
  entry.BootMode = true;
  entry.Latency = read;
  entry.LatencyMs = ms;
  return entry;
}

}  // namespace

// Only a product named as the tracker counts. The same "Permission denied" on an "FT232R USB UART"
// node still gives Ok. With no rule file the check warns, whether or not a device is present. With
// `applies` false it gives Ok even with no rule and no device.
TEST(DoctorJudgeTest, DeviceAccessFailsForATrackerThisUserMayNotOpenAndWarnsWithoutTheRule) {
  const struct {
    const char* name;
    bool applies;
    std::vector<platform::UsbDeviceNode> devices;
    const char* rule;
    Verdict verdict;
  } cases[] = {
      {"a tracker this user may not open",
       true,
       {Node("Zemtrak", "Permission denied")},
       "/usr/lib/udev/rules.d/70-zemtrak.rules",
       Verdict::Fail},
      {"another FTDI adapter this user may not open",
       true,
       {Node("FT232R USB UART", "Permission denied")},
       "/etc/udev/rules.d/70-zemtrak.rules",
       Verdict::Ok},
      {"no rule installed", true, {Node("Zemtrak", "")}, "", Verdict::Warn},
      {"no device, no rule", true, {}, "", Verdict::Warn},
      {"rule and access",
       true,
       {Node("Zemtrak", "")},
       "/etc/udev/rules.d/70-zemtrak.rules",
       Verdict::Ok},
      {"Windows", false, {}, "", Verdict::Ok},
  };
  for (const auto& c : cases) {
    DeviceAccessFacts facts;
    facts.Applies = c.applies;
    facts.Devices = c.devices;
    // The rule's name is the same in every case, so any non-Ok verdict can be checked for naming
    // it. Only the path where the rule was found, or none, varies.
    facts.RuleName = "70-zemtrak.rules";
    facts.RuleFile = c.rule;
    const CheckVerdict v = JudgeDeviceAccess(facts);
    EXPECT_EQ(v.Result, c.verdict) << c.name << ": " << v.Detail;
    // Fail and Warn verdicts must lead their advice with a line naming the rule file. Ok verdicts
    // are not checked for advice.
    if (v.Result != Verdict::Ok) {
      ASSERT_FALSE(v.Advice.empty()) << c.name;
      EXPECT_NE(v.Advice[0].find("70-zemtrak.rules"), std::string::npos) << c.name;
    }
  }
}

// The value set is 2 ms. Reading 2 is Ok. Reading 16 means the chip kept another value, so it
// warns. A missing getter and a refused getter both leave the value unknown, and both warn.
TEST(DoctorJudgeTest, LatencyWarnsWhenTheChipIsNotAtTheValueSetOrCannotTell) {
  const struct {
    const char* name;
    LatencyRead read;
    int ms;
    Verdict verdict;
  } cases[] = {
      {"as set", LatencyRead::Read, 2, Verdict::Ok},
      {"the setting refused: the power-on value", LatencyRead::Read, 16, Verdict::Warn},
      {"no getter", LatencyRead::NotOffered, 0, Verdict::Warn},
      {"getter refused", LatencyRead::Failed, 0, Verdict::Warn},
  };
  for (const auto& c : cases) {
    TrackerFacts facts;
    facts.LookedAt = true;
    facts.AnyLibrary = true;
    facts.LatencySetMs = 2;
    facts.Entries = {FtdiTracker(c.read, c.ms)};
    const CheckVerdict v = JudgeLatency(facts);
    EXPECT_EQ(v.Result, c.verdict) << c.name << ": " << v.Detail;
    // Whatever the verdict, the "trackers" field lists exactly the one entry given.
    EXPECT_EQ(v.Fields["trackers"].size(), 1u) << c.name;
  }
  // A tracker that could not be opened has no timer to read.
  TrackerFacts notOpened;
  notOpened.LookedAt = true;
  notOpened.Entries = {FtdiTracker(LatencyRead::NotOffered, 0)};
  // The NotOpened state outweighs a NotOffered read, which warns in the cases above. `AnyLibrary`
  // and `LatencySetMs` are left unset here.
  notOpened.Entries[0].State = InspectedDevice::State::NotOpened;
  EXPECT_EQ(JudgeLatency(notOpened).Result, Verdict::Ok);
}

// However slow, a pause only warns: the trackers are flashed, more slowly.
TEST(DoctorJudgeTest, ASlowPauseWarnsAndNeverFails) {
  // Median and 99th percentile in milliseconds. Only 1.02/1.2 is Ok. A high median (1.6) warns,
  // and so does a high p99 alone (1.05 with 9.0). Even 15.6/16.0 warns rather than fails.
  const struct {
    double median, p99;
    Verdict verdict;
  } cases[] = {
      {1.02, 1.2, Verdict::Ok},
      {1.6, 2.0, Verdict::Warn},
      {1.05, 9.0, Verdict::Warn},
      {15.6, 16.0, Verdict::Warn},  // Sleep(1) at the default tick
  };
  for (const auto& c : cases) {
    PauseFacts facts;
    facts.Timer = "test timer";
    // The sample count stays fixed, so only the two statistics decide each case.
    facts.Pauses = 300;
    facts.MedianMs = c.median;
    facts.P99Ms = c.p99;
    EXPECT_EQ(JudgePause(facts).Result, c.verdict) << c.median << " / " << c.p99;
  }
}

TEST(DoctorJudgeTest, SystemWarnsOfACodePageOtherThanUtf8AndOfNoDeviceChanges) {
  // On Windows the ANSI code page decides: 65001 is Ok and 1252 warns. On Linux the code page is
  // 0, and only whether the udev device-change watch started decides.
  const struct {
    const char* system;
    unsigned codePage;
    bool started;
    Verdict verdict;
  } cases[] = {
      {"Windows", 65001, true, Verdict::Ok},
      {"Windows", 1252, true, Verdict::Warn},  // Windows 10 before 1903 ignores the manifest
      {"Linux", 0, true, Verdict::Ok},
      {"Linux", 0, false, Verdict::Warn},
  };
  for (const auto& c : cases) {
    SystemFacts facts;
    facts.System = c.system;
    facts.AnsiCodePage = c.codePage;
    facts.DeviceChanges = "udev";
    facts.DeviceChangesStarted = c.started;
    const CheckVerdict v = JudgeSystem(facts);
    EXPECT_EQ(v.Result, c.verdict) << c.system << " " << c.codePage << " " << c.started;
    // The "code_page" field is present exactly when the system is "Windows", whatever the verdict.
    EXPECT_EQ(v.Fields.contains("code_page"), std::string(c.system) == "Windows");
  }
}
