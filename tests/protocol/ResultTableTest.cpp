#include <gtest/gtest.h>

#include "protocol/WriteResult.h"

namespace {

// Every code a flashing run or ztflash can end with has one row, checked against what people
// and files outside the program read: the number in the report's result_code column and the
// window's error lines, the result word in the report, and how ztflash counts it.
TEST(ResultTable, EveryCodeHasOneRow) {
  struct Fact {
    int32_t Code;
    const char* Name;
    const char* Word;
    ResultClass Class;
  };
  const Fact facts[] = {
      {0, "wrOk", "flashed", ResultClass::Flashed},
      {1, "wrImageLoadFailed", "image load failed", ResultClass::Failed},
      {2, "wrBadSectorMap", "bad sector map", ResultClass::Failed},
      {3, "wrImageTooLarge", "image too large", ResultClass::Failed},
      {4, "wrImageBlank", "image blank", ResultClass::Failed},
      {5, "wrEraseFailed", "erase failed", ResultClass::Failed},
      {6, "wrWriteFailed", "write failed", ResultClass::Failed},
      {9, "wrIncompatible", "incompatible", ResultClass::Failed},
      {10, "wrOpenFailed", "open failed", ResultClass::Failed},
      {11, "wrStopped", "stopped", ResultClass::Failed},
      {-1, "kResultRestarted", "restarted", ResultClass::Restarted},
      {-2, "kResultNotIdentified", "not identified", ResultClass::Failed},
      {-3, "kResultProtected", "protected", ResultClass::Failed},
  };
  for (const Fact& f : facts) {
    SCOPED_TRACE(f.Code);
    const ResultRow* row = FindResultRow(f.Code);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Code, f.Code);
    EXPECT_STREQ(row->Name, f.Name);
    EXPECT_STREQ(row->ReportWord, f.Word);
    EXPECT_EQ(row->Class, f.Class);
    EXPECT_EQ(RunSucceeded(f.Code), f.Code == 0);
    EXPECT_EQ(ReportClass(f.Code, f.Word), f.Class);
  }
  // The scan's own codes (7, 8) and codes nobody gives have no row.
  for (const int32_t code : {7, 8, 12, -4, 42}) EXPECT_EQ(FindResultRow(code), nullptr) << code;
}

// The window's status line, the log line, and ztflash's code and word of one run, with the
// precedence of a locked device over the code.
TEST(ResultTable, TextsOfARun) {
  struct Case {
    int32_t Code, LastResponse, Protected;
    const char* Status;
    const char* Log;
    int32_t ReportCode;
    const char* Word;
  } cases[] = {
      {wrOk, 0, 0, "Обновление прошивки завершено успешно", "(  1234)Прошивка завершена успешно", 0,
       "flashed"},
      // A success stays a success whatever the last acknowledgement said.
      {wrOk, 138, 0, "Обновление прошивки завершено успешно", "(  1234)Прошивка завершена успешно",
       0, "flashed"},
      // Parts refused as protected: the window's texts of a success, ztflash's own code.
      {wrOk, 0, 2, "Обновление прошивки завершено успешно", "(  1234)Прошивка завершена успешно",
       -3, "protected"},
      {wrOk, 131, 2, "Обновление прошивки завершено успешно", "(  1234)Прошивка завершена успешно",
       -3, "protected"},
      {wrEraseFailed, 138, 0, "Прибор заблокирован", "Установлена блокировка изменения настроек", 5,
       "locked"},
      {wrIncompatible, 138, 0, "Прибор заблокирован", "Установлена блокировка изменения настроек",
       9, "locked"},
      {wrIncompatible, 0, 0, "Прошивка и прибор не совместимы",
       "Прибор не совместим с данной версией прошивки", 9, "incompatible"},
      // A run that failed after protected parts is reported by its failure.
      {wrWriteFailed, 131, 3, "Ошибка 6 при обновлении прошивки",
       "(  1234)Ошибка 6 при прошивке. Последний код ответа прибора 131", 6, "write failed"},
      {wrStopped, 0, 0, "Ошибка 11 при обновлении прошивки",
       "(  1234)Ошибка 11 при прошивке. Последний код ответа прибора 0", 11, "stopped"},
      {42, 0, 0, "Ошибка 42 при обновлении прошивки",
       "(  1234)Ошибка 42 при прошивке. Последний код ответа прибора 0", 42, "error 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Word);
    EXPECT_EQ(RunStatusText(c.Code, c.LastResponse), c.Status);
    EXPECT_EQ(RunLogText(c.Code, c.LastResponse, 1234), c.Log);
    const int32_t reported = RunReportCode(c.Code, c.Protected);
    EXPECT_EQ(reported, c.ReportCode);
    EXPECT_EQ(RunReportWord(reported, c.LastResponse), c.Word);
  }
}

// ztflash counts a tracker by its row only when the word is the row's own.
TEST(ResultTable, HowZtflashCounts) {
  EXPECT_EQ(ReportClass(wrOk, "flashed"), ResultClass::Flashed);
  EXPECT_EQ(ReportClass(kResultProtected, "protected"), ResultClass::Failed);
  EXPECT_EQ(ReportClass(wrEraseFailed, "locked"), ResultClass::Failed);
  EXPECT_EQ(ReportClass(kResultRestarted, "restarted"), ResultClass::Restarted);
  EXPECT_EQ(ReportClass(kResultRestarted, kRestartRefusedWord), ResultClass::Failed);
  EXPECT_EQ(ReportClass(kResultNotIdentified, kNotOpenedWord), ResultClass::Failed);
  EXPECT_EQ(ReportClass(42, "error 42"), ResultClass::Failed);
}

}  // namespace
