// The log pane: a read-only view of coloured text lines that keeps every line for the life of the
// process and stays quick with millions of them.
//
// Lines are stored as UTF-8 in large shared chunks with a small record per line (start position,
// colour), and only the lines in view are laid out and painted, so appending costs the same with
// a thousand lines as with a million and memory grows by the text plus a few bytes a line.
//
// Positions count characters (UTF-16 units, as QString indexes them) from the start of the log,
// with one position for the break between two lines, like the character positions of a rich
// text control.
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

  const char* Store(const QByteArray& utf8);
  void AddOneLine(QStringView text);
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
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunkFree_ = nullptr;
  size_t chunkLeft_ = 0;
  qint64 totalChars_ = 0;
  std::unordered_map<qint64, std::vector<Span>> spans_;
  QRgb defaultColour_;

  qint64 anchor_ = 0;
  qint64 cursor_ = 0;
  bool selecting_ = false;
  QPoint lastMouse_;
  QTimer* autoScroll_ = nullptr;
  QTimer* refresh_ = nullptr;
  bool viewDirty_ = false;  // a repaint is scheduled for the next refresh

  // Laid-out lines near the view; a line's layout never changes, as its text never does.
  std::unordered_map<qint64, std::unique_ptr<QTextLayout>> layouts_;
  int widestLine_ = 0;  // the widest line laid out so far, in pixels
  bool horizontalPending_ = false;
  mutable bool verticalPending_ = false;
  mutable bool followEnd_ = false;  // the view showed the end when the pending change began
  bool painting_ = false;
};
