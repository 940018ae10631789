// What one check of `ztflash doctor` found: its verdict, what it found in a line, a line for each
// thing it looked at, what to do when it is not ok, and its own fields for the JSON line.
// Standard library only.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

enum class Verdict { Ok, Warn, Fail };

// "ok", "warn", "fail".
const char* VerdictName(Verdict verdict);

struct CheckVerdict {
  std::string Check;  // its name in JSON ("libraries")
  std::string Title;  // what it checks, in words ("driver libraries")
  Verdict Result = Verdict::Ok;
  std::string Detail;               // what it found, in a line
  std::vector<std::string> Items;   // a line for each thing it looked at (text output)
  std::vector<std::string> Advice;  // what to do, for a warn or a fail
  nlohmann::ordered_json Fields = nlohmann::ordered_json::object();  // its own JSON fields

  // The verdict becomes `at least` when it was better; `advice` is added once.
  void Raise(Verdict atLeast, const std::string& advice = {});
};

// The lines of the text output for one check, each with its line end: the verdict, the title and
// the detail on one line, the items and the advice indented below it.
std::string DoctorTextLines(const CheckVerdict& verdict);
// The JSON line for one check: check, verdict, detail, advice (for warn and fail), then the
// check's own fields.
std::string DoctorJsonLine(const CheckVerdict& verdict);
// The last line of the text output: how many checks gave each verdict.
std::string DoctorSummaryLine(const std::vector<CheckVerdict>& verdicts);
// 0 when no check failed, 1 otherwise.
int DoctorExitStatus(const std::vector<CheckVerdict>& verdicts);
