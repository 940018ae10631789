/*
 * Measures, cuts, wraps and pads UTF-8 text by code points. A byte counts as one column unless it
 * is a continuation byte (10xxxxxx). WrapToColumns is built on TextColumns and CutToColumns.
 */
#include "StationText.h"

namespace {

bool ContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

size_t TextColumns(const std::string& utf8) {
  size_t columns = 0;
  for (const char c : utf8) columns += ContinuationByte(c) ? 0 : 1;
  return columns;
}

// Returns the bytes before the lead byte of character number `columns`+1, so the last kept
// character keeps its continuation bytes. For example, "héllo" cut to 2 gives "hé".
std::string CutToColumns(const std::string& utf8, size_t columns) {
  size_t seen = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (ContinuationByte(utf8[i])) continue;
    if (seen == columns) return utf8.substr(0, i);
    ++seen;
  }
  return utf8;
}

std::vector<std::string> WrapToColumns(const std::string& utf8, size_t columns) {
  std::vector<std::string> lines;
  std::string rest = utf8;
  // A width of 0 is taken as 1, so each turn removes text and the loop ends.
  if (columns == 0) columns = 1;
  while (TextColumns(rest) > columns) {
    std::string head = CutToColumns(rest, columns);
    // Break after the last blank of the piece, unless that leaves too little on the line.
    const size_t blank = head.rfind(' ');
    // The line breaks at a blank only if the kept part fills at least half the width. For example,
    // at width 10 a blank after 3 characters leaves 3 < 5, so the piece is cut hard at 10.
    if (blank != std::string::npos && TextColumns(head.substr(0, blank)) >= columns / 2) {
      head.resize(blank);
      rest.erase(0, blank + 1);
    } else {
      rest.erase(0, head.size());
    }
    lines.push_back(head);
  }
  lines.push_back(rest);
  return lines;
}

std::string PadToColumns(const std::string& utf8, size_t columns) {
  const size_t have = TextColumns(utf8);
  return have >= columns ? utf8 : utf8 + std::string(columns - have, ' ');
}

std::string CountOf(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}
