/*
 * Parses and names the texts that pick the FTDI path and its latency timer. One table pairs each
 * choice with its lower-case name, so parsing a name and naming a choice give each other back.
 * Only the input's letters are lowered.
 */
#include "DriverOptions.h"

#include <cctype>

namespace {

constexpr int kLatencyMinMs = 1;    // the chip's latency timer counts whole milliseconds,
constexpr int kLatencyMaxMs = 255;  // in one byte

struct ChoiceName {
  FtdiDriverChoice Choice;
  const char* Name;
};
constexpr ChoiceName kChoiceNames[] = {
    {FtdiDriverChoice::Auto, "auto"},
    {FtdiDriverChoice::D2xx, "d2xx"},
    {FtdiDriverChoice::LibFtdi, "libftdi"},
};

bool SameIgnoringCase(const std::string& text, const char* name) {
  size_t i = 0;
  for (; i < text.size() && name[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != name[i]) return false;
  }
  // Both texts must end together: "d2" against "d2xx" fails, and so does "d2xxx".
  return i == text.size() && name[i] == '\0';
}

}  // namespace

bool ParseFtdiDriverChoice(const std::string& text, FtdiDriverChoice& choice) {
  for (const ChoiceName& entry : kChoiceNames) {
    if (SameIgnoringCase(text, entry.Name)) {
      choice = entry.Choice;
      return true;
    }
  }
  return false;
}

const char* FtdiDriverChoiceName(FtdiDriverChoice choice) {
  for (const ChoiceName& entry : kChoiceNames) {
    if (entry.Choice == choice) return entry.Name;
  }
  // Fallback for a choice that is not in the table.
  return "auto";
}

bool ParseFtdiLatencyMs(const std::string& text, int& ms) {
  // With at most three digits the value stays at most 999 and cannot overflow. "0" and "256" are
  // all digits but fail the range check below.
  if (text.empty() || text.size() > 3) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < kLatencyMinMs || value > kLatencyMaxMs) return false;
  ms = value;
  return true;
}
