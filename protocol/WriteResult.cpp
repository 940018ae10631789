/*
 * Maps each run outcome code to one row of kResults, which holds its name, its summary class, the
 * panel's status text, the log text and ztflash's report word. The functions below build the
 * window's and ztflash's texts from that row. Lookup is a linear scan by code. RunRow checks for a
 * locked device before it looks in the table, so the status, log text and report word of any
 * failed run whose last response was STATUS_LOCKED come from kLocked. Codes without a row fall
 * back to numbered texts, built in fixed buffers.
 */
#include "WriteResult.h"

#include <cstdio>

#include "protocol/Packet.h"

namespace {

// Room for every text of the table with its numbers.
constexpr size_t kTextBytes = 256;

constexpr ResultClass kFailed = ResultClass::Failed;

// FindResultRow returns the first match, so each code appears once. Codes 7 and 8 have no row, so
// a scan code passed here falls back to the numbered texts and the "error N" word.
constexpr ResultRow kResults[] = {
    {wrOk, "wrOk", ResultClass::Flashed, "Обновление прошивки завершено успешно",
     "Прошивка завершена успешно", "flashed"},
    {wrImageLoadFailed, "wrImageLoadFailed", kFailed, nullptr, nullptr, "image load failed"},
    {wrBadSectorMap, "wrBadSectorMap", kFailed, nullptr, nullptr, "bad sector map"},
    {wrImageTooLarge, "wrImageTooLarge", kFailed, nullptr, nullptr, "image too large"},
    {wrImageBlank, "wrImageBlank", kFailed, nullptr, nullptr, "image blank"},
    {wrEraseFailed, "wrEraseFailed", kFailed, nullptr, nullptr, "erase failed"},
    {wrWriteFailed, "wrWriteFailed", kFailed, nullptr, nullptr, "write failed"},
    {wrIncompatible, "wrIncompatible", kFailed, "Прошивка и прибор не совместимы",
     "Прибор не совместим с данной версией прошивки", "incompatible"},
    {wrOpenFailed, "wrOpenFailed", kFailed, nullptr, nullptr, "open failed"},
    {wrStopped, "wrStopped", kFailed, nullptr, nullptr, "stopped"},
    {kResultRestarted, "kResultRestarted", ResultClass::Restarted, nullptr, nullptr, "restarted"},
    {kResultNotIdentified, "kResultNotIdentified", kFailed, nullptr, nullptr, "not identified"},
    {kResultProtected, "kResultProtected", kFailed, "Прошивка записана не полностью", nullptr,
     "protected"},
};

// A failed run whose last acknowledgement carried STATUS_LOCKED, whatever its code.
constexpr ResultRow kLocked = {STATUS_LOCKED,
                               "locked",
                               kFailed,
                               "Прибор заблокирован",
                               "Установлена блокировка изменения настроек",
                               "locked"};

// For example, code 6 (wrWriteFailed) with lastResponse STATUS_LOCKED yields kLocked. wrOk and the
// negative codes keep their own rows whatever the response.
const ResultRow* RunRow(int32_t code, int32_t lastResponse) {
  // Only a run that failed has a code above 0; ztflash's own codes are below.
  if (code > wrOk && lastResponse == STATUS_LOCKED) return &kLocked;
  return FindResultRow(code);
}

}  // namespace

const ResultRow* FindResultRow(int32_t code) {
  for (const ResultRow& row : kResults) {
    if (row.Code == code) return &row;
  }
  return nullptr;
}

// Only wrOk's row has the Flashed class, so kResultProtected and kResultRestarted do not count as
// succeeded here.
bool RunSucceeded(int32_t code) {
  const ResultRow* row = FindResultRow(code);
  return row != nullptr && row->Class == ResultClass::Flashed;
}

std::string RunStatusText(int32_t code, int32_t lastResponse) {
  const ResultRow* row = RunRow(code, lastResponse);
  if (row != nullptr && row->StatusText != nullptr) return row->StatusText;
  // snprintf truncates to kTextBytes. For example, code 5 has no status text, so it gives "Ошибка
  // 5 при обновлении прошивки".
  char text[kTextBytes];
  std::snprintf(text, sizeof text, "Ошибка %d при обновлении прошивки", code);
  return text;
}

std::string RunLogText(int32_t code, int32_t lastResponse, int32_t elapsedMs) {
  const ResultRow* row = RunRow(code, lastResponse);
  char text[kTextBytes];
  if (row != nullptr && row->LogText != nullptr) {
    // A success carries the run's time; a failure named in words does not.
    if (row->Class != ResultClass::Flashed) return row->LogText;
    // For example, wrOk after 12345 ms becomes "( 12345)Прошивка завершена успешно": the space
    // flag and width 6 pad the number to six characters.
    std::snprintf(text, sizeof text, "(% 6d)%s", elapsedMs, row->LogText);
    return text;
  }
  // Also the run that could not open its device and the run a stop request ended.
  std::snprintf(text, sizeof text, "(% 6d)Ошибка %d при прошивке. Последний код ответа прибора %d",
                elapsedMs, code, lastResponse);
  // For example, wrStopped after 900 ms with last response 0 gives "(   900)Ошибка 11 при
  // прошивке. Последний код ответа прибора 0".
  return text;
}

// Only a run that ended wrOk turns into -3. A failed run keeps its own code whatever number of
// parts were protected.
int32_t RunReportCode(int32_t code, int32_t protectedParts) {
  return code == wrOk && protectedParts > 0 ? kResultProtected : code;
}

// Every code with a row returns that row's word, even where the row has no status or log text; for
// example, code 7 has no row and gives "error 7".
std::string RunReportWord(int32_t code, int32_t lastResponse) {
  const ResultRow* row = RunRow(code, lastResponse);
  if (row != nullptr) return row->ReportWord;
  return "error " + std::to_string(code);
}

// The word must be the row's own. kLocked's "locked" is not in kResults, so a locked run counts as
// Failed. Code -1 with "restart refused" also counts as Failed, while "restarted" counts as
// Restarted.
ResultClass ReportClass(int32_t code, const std::string& word) {
  const ResultRow* row = FindResultRow(code);
  return row != nullptr && word == row->ReportWord ? row->Class : ResultClass::Failed;
}
