// The live block of ztflash on a terminal: one line per tracker (serial, library, progress bar,
// percent, state), redrawn in place. Every line is cut to the terminal's width, so each tracker
// takes exactly one row and the cursor can always go back to the block's first row; a resize
// redraws the block at the new width in the same place. This keeps the block's state and makes
// its rows; putting them on the terminal is the output writer's (cli/OutputWriter.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LiveView {
 public:
  // `draw` takes the block's rows to be put on the terminal in place of the block there.
  using Draw = void (*)(void* context, std::vector<std::string> rows);
  LiveView(Draw draw, void* context) : draw_(draw), context_(context) {}

  // The terminal's size; 0: unknown (80 columns, no limit on rows).
  void SetSize(int columns, int rows);
  // Where the size is read again before every drawing, so that no line is drawn for a width the
  // terminal no longer has (false: the size stays as it was).
  using SizeSource = bool (*)(int& columns, int& rows);
  void SetSizeSource(SizeSource source) { sizeSource_ = source; }
  int Columns() const { return columns_ > 0 ? columns_ : kDefaultColumns; }

  // The line of a tracker, made when it is first named.
  void Set(const std::string& serial, const std::string& library, int percent,
           const std::string& state, bool ended);
  void SetPercent(const std::string& serial, const std::string& library, int percent);
  // Hands the block's rows to be drawn; without `force` at most every kRedrawIntervalMs.
  void Redraw(bool force);
  // The block's rows as they stand now, fitted to the terminal's size.
  std::vector<std::string> Rows();
  bool Empty() const { return lines_.empty(); }

  static constexpr int kDefaultColumns = 80;

 private:
  struct Line {
    std::string Serial;
    std::string Library;
    int Percent = 0;
    std::string State;
    bool Ended = false;
  };
  Line& LineOf(const std::string& serial, const std::string& library);
  std::string Format(const Line& line, size_t serialWidth) const;

  Draw draw_;
  void* context_;
  std::vector<Line> lines_;
  SizeSource sizeSource_ = nullptr;
  int columns_ = 0;
  int rows_ = 0;
  int64_t lastDrawMs_ = 0;
};
