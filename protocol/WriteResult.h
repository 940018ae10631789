// Outcome codes of a flashing run, and the one table of what each code means to the people who
// read it: the device panel's status line, the log line, ztflash's result word and count.
#pragma once

#include <cstdint>
#include <string>

enum WriteResult : int32_t {
  wrOk = 0,
  wrImageLoadFailed = 1,
  wrBadSectorMap = 2,   // the device's sector map has inconsistent bounds
  wrImageTooLarge = 3,  // an image block reaches beyond the end of the sector map
  wrImageBlank = 4,     // no sector of the range holds data
  wrEraseFailed = 5,
  wrWriteFailed = 6,
  // 7 and 8 are the scan's own error codes and never a flashing result.
  wrIncompatible = 9,
  wrOpenFailed = 10,  // the device could not be opened
  wrStopped = 11,     // a stop request ended the run before its last sector
};

// Scan error codes (ScanEndedEvent::ErrorCode).
constexpr int32_t kScanOpenFailed = 7;
constexpr int32_t kScanNoAnswer = 8;

// Codes ztflash reports for trackers it dealt with without a flashing run, and for a run that
// the window counts as a success although the tracker kept part of its old flash.
constexpr int32_t kResultRestarted = -1;      // restarted into its bootloader (or refused to)
constexpr int32_t kResultNotIdentified = -2;  // could not be opened or identified
constexpr int32_t kResultProtected = -3;      // ended well, but parts were refused as protected

// How ztflash counts a tracker in its summary.
enum class ResultClass { Flashed, Failed, Restarted };

// One row per code. Texts are UTF-8.
struct ResultRow {
  int32_t Code;
  const char* Name;
  ResultClass Class;  // Flashed: the run succeeded
  const char* StatusText;  // the panel's status line; nullptr: "Ошибка %d при обновлении прошивки"
  const char* LogText;     // the log line; nullptr: the numbered error line (RunLogText)
  const char* ReportWord;  // ztflash's result word
};

// The row of a code; nullptr for a code no run and no ztflash outcome carries.
const ResultRow* FindResultRow(int32_t code);

// What the window shows and logs at the end of a run: a failed run whose last acknowledgement
// said the device is locked against changes is reported as locked, whatever its code.
bool RunSucceeded(int32_t code);
std::string RunStatusText(int32_t code, int32_t lastResponse);
std::string RunLogText(int32_t code, int32_t lastResponse, int32_t elapsedMs);

// The code ztflash reports for a run: the run's own, or kResultProtected for a run that ended
// well while the tracker refused parts as protected (they keep what the flash held there).
int32_t RunReportCode(int32_t code, int32_t protectedParts);
// ztflash's word for a code it reports: its row's word, "locked" for a failed run as above,
// "error N" for a code without a row.
std::string RunReportWord(int32_t code, int32_t lastResponse);
// ztflash's words for trackers dealt with without a run that count as failed.
constexpr char kRestartRefusedWord[] = "restart refused";  // code kResultRestarted
constexpr char kNotOpenedWord[] = "not opened";            // code kResultNotIdentified

// How ztflash counts an outcome: its row's class when `word` is the row's own word; any other
// word (locked, restart refused, not opened, error N) is a failure.
ResultClass ReportClass(int32_t code, const std::string& word);
