// Shared by the soak tests (SoakSlow.cpp: the flashing thread; WindowSoakTest.cpp: the window):
// 1,000 flashing runs over 8 devices, mixing success, a locked device, an incompatible device
// and a device cut off mid-run, with the descriptors and resident memory sampled as they go.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "WorkerKit.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZT_SANITIZED_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZT_SANITIZED_MEMORY 1
#endif
#endif

namespace soak {

// ZT_SOAK_RUNS makes the soak longer (a multiple of 100).
inline int Runs() {
  const char* text = std::getenv("ZT_SOAK_RUNS");
  const int n = text ? std::atoi(text) / 100 * 100 : 0;
  return n > 0 ? n : 1000;
}
constexpr int kDevices = 8;
constexpr int kWarmUpRuns = 200;
constexpr int kSampleEveryRuns = 100;
// Resident memory wobbles after the warm-up as the flash threads land in different malloc
// arenas (up to 740 KiB seen on a loaded machine); a leak of 3 KiB a run still adds 2.4 MiB
// over the 800 runs after the warm-up.
[[maybe_unused]] constexpr long kResidentToleranceKiB = 2048;

enum class SoakOutcome { Success, Locked, Incompatible, CutOff };
inline constexpr SoakOutcome kOutcomes[] = {SoakOutcome::Success, SoakOutcome::Locked,
                                            SoakOutcome::Incompatible, SoakOutcome::CutOff};

inline int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
    --n;  // the directory's own descriptor
  }
  return n;
}

inline long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Sample {
  int Runs;
  int Descriptors;
  long ResidentKiB;
  long LogKiB = 0;  // the window's log text, which the log pane keeps by design
};

// Descriptors equal to the warm-up level at every later sample; resident memory within the
// tolerance of it (not checked in sanitizer builds, whose allocators hold freed memory back).
inline void ExpectFlat(const std::vector<Sample>& samples, const char* what) {
  const Sample* base = nullptr;
  for (const Sample& s : samples) {
    std::printf("%s: after %4d runs %3d descriptors, %6ld KiB resident\n", what, s.Runs,
                s.Descriptors, s.ResidentKiB);
    if (s.Runs == kWarmUpRuns) base = &s;
  }
  ASSERT_NE(base, nullptr);
  for (const Sample& s : samples) {
    if (s.Runs <= kWarmUpRuns) continue;
    EXPECT_EQ(s.Descriptors, base->Descriptors) << "after " << s.Runs << " runs";
#ifndef ZT_SANITIZED_MEMORY
    EXPECT_LE(s.ResidentKiB - base->ResidentKiB, kResidentToleranceKiB) << "after " << s.Runs;
#endif
  }
}

constexpr const char* kIncompatibleFirmware = "RADX-1.00";  // another family refuses the image

}  // namespace soak

class SoakSlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ztemu::Reset();
    ztemu::SetLogging(false);
    ASSERT_TRUE(dir.isValid());
    imagePath = dir.filePath(QStringLiteral("soak.eraw"));
    const std::vector<uint8_t> image = SmallImage();
    QFile file(imagePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
  }
  void TearDown() override {
    ztemu::SetLogging(true);
    ztemu::Reset();
  }

  QTemporaryDir dir;
  QString imagePath;
};
