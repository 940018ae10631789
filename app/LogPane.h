// The log pane: a read-only view of coloured text lines that keeps the last kMaxLines of them
// (the day's log file keeps every line) and stays quick with millions appended.
//
// Lines are stored as UTF-8 in large chunks with a small record per line (start position,
// colour), and only the lines in view are laid out and painted, so appending costs the same with
// a thousand lines as with a million. Past kMaxLines the oldest line goes with each new one, and a
// chunk is freed once no line it holds is kept, so a day of churn does not grow the memory.
//
// Positions count characters (UTF-16 units, as QString indexes them) from the start of the log,
// with one position for the break between two lines, like the character positions of a rich
// text control; the positions of lines that went stay counted, so a position once returned keeps
// naming the same character. Line numbers count the lines kept: 0 is the oldest.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

class QTextLayout;
class QTimer;

class LogPane : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // Lines the pane keeps; older ones go.
  static constexpr qint64 kMaxLines = 200'000;

  explicit LogPane(QWidget* parent = nullptr);
  ~LogPane() override;

  // Appends `text` as the new last line (a '\n' in it starts a further line) in the default
  // colour and returns the position of its first character. A view that showed the last line
  // scrolls on to show the new one; a view the user moved elsewhere stays where it is. The
  // screen catches up within a short interval, so a burst of lines costs one repaint.
  qint64 AppendLine(const QString& text);

  // Sets the colour of the characters [start, start + length). The selection is not touched.
  void ColorRange(qint64 start, qint64 length, const QColor& colour);

  qint64 LineCount() const { return static_cast<qint64>(lines_.size()); }
  QString LineText(qint64 line) const;
  // The colour the line was given as a whole (its first character's, unless a part of the line
  // was coloured on its own; see ColourAt).
  QColor LineColour(qint64 line) const;
  // The colour of the character at `position`.
  QColor ColourAt(qint64 position) const;
  qint64 LineStart(qint64 line) const { return lines_[static_cast<size_t>(line)].start; }
  // Position just past the last character.
  qint64 TextLength() const { return totalChars_; }
  // Position of the oldest kept character (0 until lines went).
  qint64 FirstPosition() const { return lines_.empty() ? totalChars_ : lines_.front().start; }
  // Bytes of text storage held, for tests and benchmarks of the bound.
  qint64 StoredBytes() const;

  // Selection, as positions; the length may be 0 (no selection).
  qint64 SelectionStart() const { return std::min(anchor_, cursor_); }
  qint64 SelectionLength() const { return std::abs(cursor_ - anchor_); }
  void SetSelection(qint64 start, qint64 length);
  QString SelectedText() const;
  void SelectAll();
  void Copy() const;  // the selection to the clipboard

  // The view.
  qint64 FirstVisibleLine() const;
  bool ShowsEnd() const;  // the last line is in view
  void ScrollToLine(qint64 line);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct Line {
    const char* text;  // UTF-8, in one of chunks_
    uint32_t bytes;
    QRgb colour;
    qint64 start;  // position of the first character
  };
  struct Span {  // a part of a line coloured apart from the rest
    int from;
    int length;
    QRgb colour;
  };

  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t bytes;
    qint64 lastLine;  // the number of the last line stored in it, counting every line appended
  };

  const char* Store(const QByteArray& utf8);
  void AddOneLine(QStringView text);
  void DropOldest(qint64 count);  // the oldest lines go, their chunks once no kept line uses them
  int LineLength(qint64 line) const;
  qint64 LineAt(qint64 position) const;  // the line holding `position` (or its line break)
  int LineHeight() const;
  int FullLinesInView() const;
  // The scroll bar follows the line count once per refresh, not per line: every range change
  // of a scroll bar costs a posted event and a repaint of the bar.
  void ScheduleVerticalRange();
  void Refresh();                  // brings the scroll bar and the view up to date
  void SyncVerticalRange() const;  // applies a scheduled range change now
  void SetVerticalRange(bool followEnd) const;
  void UpdateHorizontalRange();
  QTextLayout& Layout(qint64 line);
  qint64 PositionAt(const QPoint& point);
  void ExtendSelectionTo(const QPoint& point);
  void AutoScrollStep();
  // Schedules a repaint when any of these lines is (or is about to be) in view.
  void UpdateLines(qint64 first, qint64 last);

  std::deque<Line> lines_;
  std::deque<Chunk> chunks_;  // in the order of the lines they hold
  char* chunkFree_ = nullptr;
  size_t chunkLeft_ = 0;
  qint64 totalChars_ = 0;
  qint64 droppedLines_ = 0;  // lines that went: line n is the (n + droppedLines_)th appended
  mutable qint64 droppedSinceRange_ = 0;  // of them, since the scroll bar last followed
  // By line number counted from the first line appended (line + droppedLines_).
  std::unordered_map<qint64, std::vector<Span>> spans_;
  QRgb defaultColour_;

  qint64 anchor_ = 0;
  qint64 cursor_ = 0;
  bool selecting_ = false;
  QPoint lastMouse_;
  QTimer* autoScroll_ = nullptr;
  QTimer* refresh_ = nullptr;
  bool viewDirty_ = false;  // a repaint is scheduled for the next refresh

  // Laid-out lines near the view, by line number counted from the first line appended; a line's
  // layout never changes, as its text never does.
  std::unordered_map<qint64, std::unique_ptr<QTextLayout>> layouts_;
  int widestLine_ = 0;  // the widest line laid out so far, in pixels
  bool horizontalPending_ = false;
  mutable bool verticalPending_ = false;
  mutable bool followEnd_ = false;  // the view showed the end when the pending change began
  bool painting_ = false;
};
