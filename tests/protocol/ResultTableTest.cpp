#include <gtest/gtest.h>

#include <set>

#include "protocol/WriteResult.h"

namespace {

// Every code a flashing run or ztflash can end with has one row, with a name and a word.
TEST(ResultTable, EveryCodeHasOneRow) {
  const int32_t codes[] = {wrOk,
                           wrImageLoadFailed,
                           wrBadSectorMap,
                           wrImageTooLarge,
                           wrImageBlank,
                           wrEraseFailed,
                           wrWriteFailed,
                           wrIncompatible,
                           wrOpenFailed,
                           wrStopped,
                           kResultRestarted,
                           kResultNotIdentified,
                           kResultProtected};
  std::set<std::string> names, words;
  for (int32_t code : codes) {
    SCOPED_TRACE(code);
    const ResultRow* row = FindResultRow(code);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Code, code);
    EXPECT_TRUE(names.insert(row->Name).second) << row->Name;
    EXPECT_TRUE(words.insert(row->ReportWord).second) << row->ReportWord;
    EXPECT_EQ(RunSucceeded(code), code == wrOk);
  }
  // The scan's own codes are no run's result.
  EXPECT_EQ(FindResultRow(kScanOpenFailed), nullptr);
  EXPECT_EQ(FindResultRow(kScanNoAnswer), nullptr);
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
