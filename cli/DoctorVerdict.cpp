/*
 * Formats one doctor check as an indented text block or a single JSON line, and tallies a list of
 * checks into a summary line and an exit status. A check's verdict is raised along the way with
 * Raise, and both printers show its advice only when the final verdict is not ok.
 */
#include "DoctorVerdict.h"

#include <algorithm>

#include "StationText.h"
#include "firmware/DeviceText.h"

namespace {

constexpr size_t kVerdictColumns = 5;  // "fail" and a blank
constexpr size_t kTitleColumns = 20;   // the longest title and a blank
constexpr char kItemIndent[] = "        ";

// A path or a library's words may hold any byte: none but the line end reaches the terminal.
std::string Clean(const std::string& text) {
  return ReplaceControlBytes(text);
}

}  // namespace

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Warn:
      return "warn";
    case Verdict::Fail:
      return "fail";
  }
  // Reached only by a value outside the enum, which is shown as a failure.
  return "fail";
}

void CheckVerdict::Raise(Verdict atLeast, const std::string& advice) {
  // std::max works on the enum's order Ok < Warn < Fail, so a verdict never improves: Warn and
  // then Ok stays Warn.
  Result = std::max(Result, atLeast);
  // Empty advice only raises the verdict; the same advice given twice is kept once.
  if (!advice.empty() && std::find(Advice.begin(), Advice.end(), advice) == Advice.end()) {
    Advice.push_back(advice);
  }
}

std::string DoctorTextLines(const CheckVerdict& verdict) {
  std::string text = PadToColumns(VerdictName(verdict.Result), kVerdictColumns) + " " +
                     PadToColumns(verdict.Title, kTitleColumns) + " " + Clean(verdict.Detail) +
                     "\n";
  for (const std::string& item : verdict.Items) text += kItemIndent + Clean(item) + "\n";
  // Advice gathered by a Raise to Ok is kept but never printed.
  if (verdict.Result != Verdict::Ok) {
    for (const std::string& advice : verdict.Advice) {
      text += std::string(kItemIndent) + "what to do: " + Clean(advice) + "\n";
    }
  }
  return text;
}

std::string DoctorJsonLine(const CheckVerdict& verdict) {
  nlohmann::ordered_json line = {{"check", verdict.Check},
                                 {"verdict", VerdictName(verdict.Result)},
                                 {"detail", verdict.Detail}};
  if (verdict.Result != Verdict::Ok) line["advice"] = verdict.Advice;
  // A field named like check, verdict or detail replaces that value in its place.
  for (const auto& [key, value] : verdict.Fields.items()) line[key] = value;
  // Invalid UTF-8 (a path in another encoding) is replaced rather than thrown over.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string DoctorSummaryLine(const std::vector<CheckVerdict>& verdicts) {
  int counts[3] = {};
  // Each verdict's enum value (0, 1, 2) is its index in counts, so the order must match Ok, Warn,
  // Fail.
  for (const CheckVerdict& verdict : verdicts) ++counts[static_cast<int>(verdict.Result)];
  return CountOf(static_cast<long long>(verdicts.size()), "check", "checks") + ": " +
         std::to_string(counts[0]) + " ok, " + std::to_string(counts[1]) + " warn, " +
         std::to_string(counts[2]) + " fail\n";
}

int DoctorExitStatus(const std::vector<CheckVerdict>& verdicts) {
  const bool failed = std::any_of(verdicts.begin(), verdicts.end(),
                                  [](const CheckVerdict& v) { return v.Result == Verdict::Fail; });
  return failed ? 1 : 0;
}
