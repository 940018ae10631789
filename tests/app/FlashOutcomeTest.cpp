// A flash started by the device's button, and how each outcome shows in the panel and the log.
#include <QRegularExpression>
#include <algorithm>

#include "protocol/Packet.h"
#include "tests/support/WindowFixture.h"

using ztemu::Driver;

namespace {

struct OutcomeCase {
  const char* Name;
  std::function<void(ztemu::DeviceConfig&)> Fault;
  QString Status;
  QColor StatusColour;
  QString LogPattern;  // the outcome line after the device prefix
  QColor LogColour;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.Name;
}

const OutcomeCase kOutcomes[] = {
    {"success",
     {},
     "Обновление прошивки завершено успешно",
     kGreen,
     R"(\(\s*\d+\)Прошивка завершена успешно)",
     kBlack},
    {"erase refused as locked", [](auto& c) { c.EraseStatus.Default = 138; }, "Прибор заблокирован",
     kRed, "Установлена блокировка изменения настроек", kRed},
    {"write refused as locked", [](auto& c) { c.WriteStatus.Default = 138; }, "Прибор заблокирован",
     kRed, "Установлена блокировка изменения настроек", kRed},
    {"incompatible image", [](auto& c) { c.Firmware = "RADX-1.00"; },
     "Прошивка и прибор не совместимы", kRed, "Прибор не совместим с данной версией прошивки",
     kRed},
    {"write refused", [](auto& c) { c.WriteStatus.Default = 129; },
     "Ошибка 6 при обновлении прошивки", kRed,
     R"(\(\s*\d+\)Ошибка 6 при прошивке\. Последний код ответа прибора 129)", kRed},
    {"erase refused", [](auto& c) { c.EraseStatus.Default = 130; },
     "Ошибка 5 при обновлении прошивки", kRed,
     R"(\(\s*\d+\)Ошибка 5 при прошивке\. Последний код ответа прибора 130)", kRed},
};

}  // namespace

class FlashOutcomeTest : public WindowTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(FlashOutcomeTest, ShowsTheOutcomeAndAllowsAnotherFlash) {
  const OutcomeCase& c = GetParam();
  const int id = Plug(Driver::Qm, "6001", c.Fault);
  Open({SmallImageFile()});
  ASSERT_TRUE(WaitForScan());
  const std::optional<Tracker> dev = Record(6001);
  ASSERT_NE(dev, std::nullopt);
  ASSERT_TRUE(FlashButton(dev)->isEnabled());

  FlashButton(dev)->click();
  EXPECT_FALSE(FlashButton(dev)->isEnabled());
  EXPECT_EQ(Status(dev), "Обновление прошивки прибора...");
  EXPECT_EQ(StatusColour(dev), kGreen);
  EXPECT_EQ(DeviceLines(6001).last(), Prefix(6001) + "Начинаем прошивку прибора");

  ASSERT_TRUE(WaitForFlashes());
  EXPECT_EQ(Status(dev), c.Status);
  EXPECT_EQ(StatusColour(dev), c.StatusColour);
  const QRegularExpression outcome("^" + QRegularExpression::escape(Prefix(6001)) + c.LogPattern +
                                   "$");
  const QStringList outcomes = Lines().filter(outcome);
  ASSERT_EQ(outcomes.size(), 1) << DeviceLines(6001).join(u'\n').toStdString();
  EXPECT_EQ(DeviceLines(6001).last(), outcomes[0]);
  EXPECT_EQ(LineColour(Find(outcomes[0])), c.LogColour);
  if (c.Status == "Прошивка и прибор не совместимы") {
    for (const ztemu::RequestRecord& r : ztemu::Requests(id)) {
      EXPECT_TRUE(r.IsText ||
                  (r.Code != ERASE_SECTOR && r.Code != ERASE_SECTOR_2 && r.Code != WRITE_PART &&
                   r.Code != WRITE_PART_2 && r.Code != FINISH_OK && r.Code != FINISH_FAIL))
          << "request " << r.Code << " sent to an incompatible device";
    }
  }

  // The button is back, and a second click flashes the device again.
  ASSERT_TRUE(FlashButton(dev)->isEnabled());
  FlashButton(dev)->click();
  EXPECT_EQ(DeviceLines(6001).count(Prefix(6001) + "Начинаем прошивку прибора"), 2);
  ASSERT_TRUE(WaitForFlashes());
  EXPECT_EQ(Lines().filter(outcome).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FlashOutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A tracker that refuses every part as protected keeps its old flash there: its run ends with
// the run's own success line (the log keeps it) and one more red line that says how many parts
// were not written, and the panel's status is red, never the success text.
TEST_F(WindowTest, ProtectedPartsEndTheRunWithARedLineAndARedStatus) {
  const int id = Plug(Driver::Qm, "6101", [](auto& c) { c.WriteStatus.Default = 131; });
  Open({SmallImageFile()});
  ASSERT_TRUE(WaitForScan());
  const std::optional<Tracker> dev = Record(6101);
  ASSERT_NE(dev, std::nullopt);
  FlashButton(dev)->click();
  ASSERT_TRUE(WaitForFlashes());

  // The facts: the image's eight parts are not in the tracker's flash (still erased there).
  const std::vector<uint8_t> flash = ztemu::ReadFlash(id);
  const uint32_t bodyAt = flashfacts::LayoutOf(flashfacts::kCpu512K)->BodyAt;
  ASSERT_GE(flash.size(), bodyAt + 8 * 512);
  EXPECT_TRUE(std::all_of(flash.begin() + bodyAt, flash.begin() + bodyAt + 8 * 512,
                          [](uint8_t b) { return b == 0xFF; }));

  EXPECT_EQ(Status(dev), "Прошивка записана не полностью");
  EXPECT_EQ(StatusColour(dev), kRed);
  const std::vector<ShownLine> lines = ShownLines(6101);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back().Text,
            "Прошивка записана не полностью: 8 из 8 частей по 512 байт защищены от записи и не "
            "записаны");
  EXPECT_EQ(lines.back().Colour, kRed);
  const ShownLine& runEnd = lines[lines.size() - 2];
  EXPECT_TRUE(
      QRegularExpression(R"(^\(\s*\d+\)Прошивка завершена успешно$)").match(runEnd.Text).hasMatch())
      << runEnd.Text.toStdString();
  EXPECT_EQ(runEnd.Colour, kBlack);
  EXPECT_EQ(DeviceLines(6101).filter(QStringLiteral("Сектор защищен от записи")).size(), 8);
  EXPECT_TRUE(FlashButton(dev)->isEnabled());
}

TEST_F(WindowTest, ClickOnAButtonThatNoDeviceOwnsIsReported) {
  Open();
  QPushButton stray;
  form->DeviceButtonClicked(&stray);
  EXPECT_EQ(Lines().last(), Prefix(0) + "Объект прибора не найден");
  EXPECT_EQ(LineColour(static_cast<int>(Lines().size()) - 1), kRed);
}

// The flash reads the option as it stands when the run closes, through the window's own copy.
TEST_F(WindowTest, StartApplicationOptionDecidesWhetherTheDeviceIsToldToStart) {
  const int id = Plug(Driver::Ftdi, "6100");
  Open({SmallImageFile()});
  ASSERT_TRUE(WaitForScan());
  const std::optional<Tracker> dev = Record(6100);
  ASSERT_NE(dev, std::nullopt);

  // Without the option first: a device told to start leaves its bootloader.
  for (const bool start : {false, true}) {
    SCOPED_TRACE(start);
    ztemu::ClearLogs();
    Control<QCheckBox>("cbStartApp")->setChecked(start);
    const int sentBefore = static_cast<int>(
        DeviceLines(6100).count(Prefix(6100) + "Отправлена команда запуска приложения"));
    FlashButton(dev)->click();
    ASSERT_TRUE(WaitForFlashes());
    ASSERT_EQ(Status(dev), "Обновление прошивки завершено успешно");
    std::vector<uint16_t> closing;
    for (const ztemu::RequestRecord& r : ztemu::Requests(id))
      if (!r.IsText && (r.Code == FINISH_OK || r.Code == START_APP)) closing.push_back(r.Code);
    const std::vector<uint16_t> expected =
        start ? std::vector<uint16_t>{FINISH_OK, START_APP} : std::vector<uint16_t>{FINISH_OK};
    EXPECT_EQ(closing, expected);
    EXPECT_EQ(DeviceLines(6100).count(Prefix(6100) + "Отправлена команда запуска приложения"),
              sentBefore + (start ? 1 : 0));
  }
}
