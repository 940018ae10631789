/*
 * A read-only, append-only log view drawn directly on a QAbstractScrollArea. Each line's UTF-8
 * bytes are packed into large chunks. A Line record points into them and holds the byte count, a
 * colour and the line's start in one running character count in which each line break takes one
 * position. Positions, the selection and colour spans all use that count. Past kMaxLines the
 * oldest lines go, and droppedLines_ turns view indices into the absolute line numbers that key
 * spans_, layouts_ and chunk ends. Appends only mark the range and view as stale; a 50 ms timer
 * applies both, and each reader of the scroll bar syncs first.
 */
#include "LogPane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kChunkBytes = 1 << 20;  // text storage grows in chunks of this many bytes
constexpr int kTextMarginPx = 2;         // blank space left of the text
constexpr int kAutoScrollIntervalMs = 50;
// New lines reach the screen at most this often: a burst of lines from many devices costs one
// scroll bar update and one repaint per interval instead of one per line. Twenty updates a second
// are more than a reader follows; with 64 devices flashing, each update's painting takes the main
// thread from draining the workers' events.
constexpr int kRefreshIntervalMs = 50;
// A line is cut to this many characters so its UTF-8 length fits the 32-bit byte count.
constexpr qsizetype kMaxLineChars = 256 * 1024 * 1024;

bool IsWordChar(QChar c) {
  return c.isLetterOrNumber() || c == u'_';
}

}  // namespace

LogPane::LogPane(QWidget* parent) : QAbstractScrollArea(parent), defaultColour_(qRgb(0, 0, 0)) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  autoScroll_ = new QTimer(this);
  autoScroll_->setInterval(kAutoScrollIntervalMs);
  connect(autoScroll_, &QTimer::timeout, this, &LogPane::AutoScrollStep);
  refresh_ = new QTimer(this);
  refresh_->setSingleShot(true);
  refresh_->setInterval(kRefreshIntervalMs);
  connect(refresh_, &QTimer::timeout, this, &LogPane::Refresh);
  SetVerticalRange(true);
  UpdateHorizontalRange();
}

LogPane::~LogPane() = default;

// ---- storage

const char* LogPane::Store(const QByteArray& utf8) {
  // Lines over a quarter chunk (262144 bytes) get a chunk of exactly their size. Other lines are
  // appended to the current chunk, with a new 1 MiB chunk started when the rest does not fit, so
  // no line is ever split across chunks. Each chunk records the absolute number of the last line
  // in it, which DropOldest uses to free it.
  const auto size = static_cast<size_t>(utf8.size());
  // An empty line points at a static empty string, so it takes no chunk space and does not move
  // any chunk's lastLine.
  if (size == 0) return "";
  const qint64 lineNumber = droppedLines_ + LineCount();  // of the line being added
  if (size > kChunkBytes / 4) {
    // A long line gets a chunk of its own, and the lines after it a new one: the chunks stay
    // in the order of their lines, so the oldest go first.
    chunks_.push_back(Chunk{std::make_unique<char[]>(size), size, lineNumber});
    std::memcpy(chunks_.back().data.get(), utf8.constData(), size);
    chunkFree_ = nullptr;
    chunkLeft_ = 0;
    return chunks_.back().data.get();
  }
  // Example: with 100 bytes left, a 200-byte line opens a new chunk, and those 100 bytes stay
  // unused.
  if (size > chunkLeft_) {
    chunks_.push_back(Chunk{std::make_unique<char[]>(kChunkBytes), kChunkBytes, lineNumber});
    chunkFree_ = chunks_.back().data.get();
    chunkLeft_ = kChunkBytes;
  }
  chunks_.back().lastLine = lineNumber;
  char* text = chunkFree_;
  std::memcpy(text, utf8.constData(), size);
  chunkFree_ += size;
  chunkLeft_ -= size;
  return text;
}

void LogPane::AddOneLine(QStringView text) {
  // Each UTF-16 unit encodes to at most 3 UTF-8 bytes, so the cut bounds the byte count at 768 Mi.
  text = text.left(kMaxLineChars);
  const QByteArray utf8 = text.toUtf8();
  // The first line ever starts at 0, and each later one starts one past the previous end, leaving
  // a position for the break. Example: "ab" and "cde" start at 0 and 3, and totalChars_ becomes 6.
  const qint64 start = lines_.empty() && droppedLines_ == 0 ? 0 : totalChars_ + 1;
  lines_.push_back(Line{Store(utf8), static_cast<uint32_t>(utf8.size()), defaultColour_, start});
  totalChars_ = start + text.size();
  // Trimming follows each single line, so at most kMaxLines lines are held whenever this returns.
  if (LineCount() > kMaxLines) DropOldest(LineCount() - kMaxLines);
}

void LogPane::DropOldest(qint64 count) {
  for (qint64 i = 0; i < count && !lines_.empty(); ++i) {
    // spans_ and layouts_ are keyed by absolute line number, which for the front line is
    // droppedLines_ at this moment.
    spans_.erase(droppedLines_);
    layouts_.erase(droppedLines_);
    lines_.pop_front();
    ++droppedLines_;
    ++droppedSinceRange_;
  }
  // A chunk goes once its last line is dropped. Example: with droppedLines_ at 5, chunks whose
  // lastLine is 4 or less are freed.
  while (!chunks_.empty() && chunks_.front().lastLine < droppedLines_) {
    if (chunks_.size() == 1) {  // the chunk being filled: no kept line uses it either
      chunkFree_ = nullptr;
      chunkLeft_ = 0;
    }
    chunks_.pop_front();
  }
  // A selection keeps to the characters still there.
  anchor_ = std::max(anchor_, FirstPosition());
  cursor_ = std::max(cursor_, FirstPosition());
}

qint64 LogPane::StoredBytes() const {
  // This counts whole chunk capacities rather than the bytes written, plus the line records. The
  // span and layout maps are left out.
  qint64 bytes = static_cast<qint64>(lines_.size() * sizeof(Line));
  for (const Chunk& chunk : chunks_) bytes += static_cast<qint64>(chunk.bytes);
  return bytes;
}

qint64 LogPane::AppendLine(const QString& text) {
  // The returned start is the position of the first line added. It is computed before any line is
  // added.
  const qint64 start = lines_.empty() && droppedLines_ == 0 ? 0 : totalChars_ + 1;
  qint64 added = 0;
  qsizetype from = 0;
  for (;;) {
    const qsizetype at = text.indexOf(u'\n', from);
    // Each '\n' splits the text. "a\nb" adds two lines, and a trailing '\n' adds an empty last
    // line.
    AddOneLine(QStringView(text).mid(from, at < 0 ? -1 : at - from));
    ++added;
    if (at < 0) break;
    from = at + 1;
  }
  ScheduleVerticalRange();
  // Only the new lines are tested against the view. If trimming dropped more lines than were
  // added, the first index is clamped to 0.
  UpdateLines(std::max<qint64>(0, LineCount() - added), LineCount() - 1);
  return start;
}

int LogPane::LineLength(qint64 line) const {
  // A line ends one position before the next line's start, which is its break. The last line ends
  // at totalChars_.
  const qint64 end =
      line + 1 < LineCount() ? lines_[static_cast<size_t>(line + 1)].start - 1 : totalChars_;
  return static_cast<int>(end - lines_[static_cast<size_t>(line)].start);
}

qint64 LogPane::LineAt(qint64 position) const {
  // The last line whose start is at or before the position.
  auto it = std::upper_bound(lines_.begin(), lines_.end(), position,
                             [](qint64 pos, const Line& l) { return pos < l.start; });
  return it == lines_.begin() ? 0 : static_cast<qint64>(it - lines_.begin()) - 1;
}

QString LogPane::LineText(qint64 line) const {
  if (line < 0 || line >= LineCount()) return QString();
  const Line& l = lines_[static_cast<size_t>(line)];
  return QString::fromUtf8(l.text, static_cast<qsizetype>(l.bytes));
}

QColor LogPane::LineColour(qint64 line) const {
  if (line < 0 || line >= LineCount()) return QColor();
  return QColor::fromRgba(lines_[static_cast<size_t>(line)].colour);
}

QColor LogPane::ColourAt(qint64 position) const {
  // Positions outside the kept text, including every position when the pane is empty, give an
  // invalid QColor.
  if (lines_.empty() || position < FirstPosition() || position >= totalChars_) return QColor();
  const qint64 line = LineAt(position);
  QRgb colour = lines_[static_cast<size_t>(line)].colour;
  const auto spans = spans_.find(line + droppedLines_);
  if (spans != spans_.end()) {
    const qint64 column = position - LineStart(line);
    for (const Span& span : spans->second) {  // later spans lie over earlier ones
      if (column >= span.from && column < span.from + span.length) colour = span.colour;
    }
  }
  return QColor::fromRgba(colour);
}

void LogPane::ColorRange(qint64 start, qint64 length, const QColor& colour) {
  if (lines_.empty() || length <= 0) return;
  // The range is clipped to the kept text. Example: start 2, length 5 over "ab" (start 0) and
  // "cde" (start 3) gives end 6. On the first line the columns are 2 to 2, which is skipped as
  // empty. On the second the columns are 0 to 3; that covers the whole line, so the line colour is
  // set.
  const qint64 end = std::min(start + length, totalChars_);
  start = std::max(start, FirstPosition());
  if (start >= end) return;
  const QRgb rgba = colour.rgba();
  const qint64 firstLine = LineAt(start);
  qint64 line = firstLine;
  for (; line < LineCount() && LineStart(line) < end; ++line) {
    const qint64 lineStart = LineStart(line);
    const int lineLength = LineLength(line);
    const auto from = static_cast<int>(std::max(start, lineStart) - lineStart);
    const auto to = static_cast<int>(std::min(end, lineStart + lineLength) - lineStart);
    // A colour over a whole line becomes the line's colour and its spans are erased, since every
    // one would lie under it.
    if (from == 0 && to == lineLength) {
      lines_[static_cast<size_t>(line)].colour = rgba;
      spans_.erase(line + droppedLines_);
    } else if (to > from) {
      std::vector<Span>& spans = spans_[line + droppedLines_];
      // Spans the new one hides are of no further use.
      std::erase_if(spans,
                    [&](const Span& s) { return s.from >= from && s.from + s.length <= to; });
      spans.push_back(Span{from, to - from, rgba});
    }
  }
  // The loop leaves line one past the last line it touched, so line - 1 is the last line to
  // repaint.
  UpdateLines(firstLine, line - 1);
}

// ---- selection

void LogPane::SetSelection(qint64 start, qint64 length) {
  // The start is clamped into the kept text, and the end to at or after the start. A negative
  // length therefore gives an empty selection at the start.
  start = std::clamp<qint64>(start, FirstPosition(), totalChars_);
  anchor_ = start;
  cursor_ = std::clamp<qint64>(start + std::max<qint64>(length, 0), start, totalChars_);
  viewport()->update();
}

void LogPane::SelectAll() {
  SetSelection(FirstPosition(), totalChars_ - FirstPosition());
}

QString LogPane::SelectedText() const {
  const qint64 start = SelectionStart();
  const qint64 end = start + SelectionLength();
  if (end <= start) return QString();
  QString text;
  // A '\n' is added for each line break inside the range. The loop runs while a line starts at or
  // before the end, so a selection ending right at a line's start gains the break but none of that
  // line's characters.
  for (qint64 line = LineAt(start); line < LineCount() && LineStart(line) <= end; ++line) {
    const qint64 lineStart = LineStart(line);
    const qint64 lineEnd = lineStart + LineLength(line);
    if (lineStart > start) text += u'\n';
    const qint64 from = std::max(start, lineStart);
    const qint64 to = std::min(end, lineEnd);
    if (to > from) text += LineText(line).mid(from - lineStart, to - from);
  }
  return text;
}

void LogPane::Copy() const {
  if (SelectionLength() > 0) QGuiApplication::clipboard()->setText(SelectedText());
}

// ---- view

int LogPane::LineHeight() const {
  // The height is at least 1 pixel, because the view divides by it to count lines.
  return std::max(1, fontMetrics().lineSpacing());
}

int LogPane::FullLinesInView() const {
  // Only whole lines count, with a minimum of 1. The result also serves as the scroll page.
  return std::max(1, viewport()->height() / LineHeight());
}

qint64 LogPane::FirstVisibleLine() const {
  // A pending range is applied first, so the value read matches the current line count.
  SyncVerticalRange();
  return verticalScrollBar()->value();
}

bool LogPane::ShowsEnd() const {
  SyncVerticalRange();
  return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void LogPane::ScrollToLine(qint64 line) {
  SyncVerticalRange();
  // The scroll bar holds an int, so line numbers past INT_MAX are clamped.
  verticalScrollBar()->setValue(static_cast<int>(std::clamp<qint64>(line, 0, INT_MAX)));
}

void LogPane::ScheduleVerticalRange() {
  if (verticalPending_) return;
  const QScrollBar* bar = verticalScrollBar();
  // Whether the view follows the end is sampled at the first append of a batch, before the range
  // grows. Later appends in the same interval reuse that answer.
  followEnd_ = bar->value() >= bar->maximum();
  verticalPending_ = true;
  if (!refresh_->isActive()) refresh_->start();
}

void LogPane::Refresh() {
  SyncVerticalRange();
  if (viewDirty_) {
    viewDirty_ = false;
    viewport()->update();
  }
}

void LogPane::SyncVerticalRange() const {
  if (!verticalPending_) return;
  verticalPending_ = false;
  SetVerticalRange(followEnd_);
}

void LogPane::SetVerticalRange(bool followEnd) const {
  QScrollBar* bar = verticalScrollBar();
  // A view away from the end keeps showing its lines while older ones go.
  const qint64 shown = std::max<qint64>(0, bar->value() - droppedSinceRange_);
  droppedSinceRange_ = 0;
  const int page = FullLinesInView();
  const qint64 maximum = std::max<qint64>(0, LineCount() - page);
  bar->setRange(0, static_cast<int>(std::min<qint64>(maximum, INT_MAX)));
  bar->setPageStep(page);
  bar->setSingleStep(1);
  bar->setValue(followEnd ? bar->maximum() : static_cast<int>(shown));
}

void LogPane::UpdateHorizontalRange() {
  horizontalPending_ = false;
  QScrollBar* bar = horizontalScrollBar();
  const int view = viewport()->width();
  // widestLine_ only grows; it is reset when the font changes.
  bar->setRange(0, std::max(0, widestLine_ + 2 * kTextMarginPx - view));
  bar->setPageStep(std::max(1, view));
  bar->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
}

void LogPane::UpdateLines(qint64 first, qint64 last) {
  // Once the view is dirty, the repaint already scheduled covers any later lines.
  if (viewDirty_) return;
  const qint64 top = verticalScrollBar()->value();
  const qint64 bottom = top + FullLinesInView();  // a partly shown last line included
  // A view that follows the end is about to show the new lines.
  if ((verticalPending_ && followEnd_) || (last >= top && first <= bottom)) {
    viewDirty_ = true;
    if (!refresh_->isActive()) refresh_->start();
  }
}

void LogPane::resizeEvent(QResizeEvent* event) {
  SyncVerticalRange();
  // This is read after syncing and before the base class handles the resize, so a view at the end
  // stays at the end with the new page size.
  const bool followEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
  QAbstractScrollArea::resizeEvent(event);
  SetVerticalRange(followEnd);
  UpdateHorizontalRange();
}

void LogPane::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // Cached layouts and the widest width were measured in the old font, so both are rebuilt as
    // lines are painted again.
    layouts_.clear();
    widestLine_ = 0;
    SyncVerticalRange();
    SetVerticalRange(verticalScrollBar()->value() >= verticalScrollBar()->maximum());
    UpdateHorizontalRange();
    viewport()->update();
  }
}

void LogPane::scrollContentsBy(int, int) {
  // The update is skipped while paintEvent syncs the range, since that paint already draws the new
  // position.
  if (!painting_) viewport()->update();
}

QTextLayout& LogPane::Layout(qint64 line) {
  // Layouts are keyed by absolute line number, so a cached layout stays with its line as older
  // lines are dropped.
  std::unique_ptr<QTextLayout>& slot = layouts_[line + droppedLines_];
  if (!slot) {
    slot = std::make_unique<QTextLayout>(LineText(line), font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // Tab stops every half inch, as in the usual rich text controls.
    option.setTabStopDistance(std::max(8, logicalDpiX() / 2));
    slot->setTextOption(option);
    slot->setCacheEnabled(true);
    slot->beginLayout();
    QTextLine textLine = slot->createLine();
    // The very wide line width keeps the text on one line, so naturalTextWidth measures the whole
    // line.
    if (textLine.isValid()) textLine.setLineWidth(std::numeric_limits<int>::max() / 4);
    slot->endLayout();
    const int width = textLine.isValid() ? static_cast<int>(textLine.naturalTextWidth()) + 1 : 0;
    if (width > widestLine_) {
      widestLine_ = width;
      if (!horizontalPending_) {  // not from inside a paint: the scroll bar may change the view
        horizontalPending_ = true;
        // The call is queued so the range changes after the current paint. horizontalPending_
        // keeps at most one call queued for any number of wider lines.
        QMetaObject::invokeMethod(this, &LogPane::UpdateHorizontalRange, Qt::QueuedConnection);
      }
    }
  }
  return *slot;
}

void LogPane::paintEvent(QPaintEvent*) {
  painting_ = true;  // this paint shows the new position already
  SyncVerticalRange();
  painting_ = false;
  viewDirty_ = false;
  QPainter painter(viewport());
  const int lineHeight = LineHeight();
  const qint64 first = FirstVisibleLine();
  // One line more than fits in full is drawn, to show a partly visible last line, but never past
  // the last stored line.
  const qint64 last = std::min(LineCount(), first + viewport()->height() / lineHeight + 1) - 1;

  // Drop layouts of lines well away from the view.
  const qint64 keepFrom = droppedLines_ + first - (last - first + 1);
  const qint64 keepTo = droppedLines_ + last + (last - first + 1);
  for (auto it = layouts_.begin(); it != layouts_.end();) {
    it = (it->first < keepFrom || it->first > keepTo) ? layouts_.erase(it) : std::next(it);
  }

  const qint64 selStart = SelectionStart();
  const qint64 selEnd = selStart + SelectionLength();
  const QPalette& pal = palette();
  const int x = kTextMarginPx - horizontalScrollBar()->value();
  for (qint64 line = first; line <= last; ++line) {
    const Line& rec = lines_[static_cast<size_t>(line)];
    QTextLayout& layout = Layout(line);
    QList<QTextLayout::FormatRange> ranges;
    const auto spans = spans_.find(line + droppedLines_);
    if (spans != spans_.end()) {
      for (const Span& span : spans->second) {
        QTextLayout::FormatRange range;
        range.start = span.from;
        range.length = span.length;
        range.format.setForeground(QColor::fromRgba(span.colour));
        ranges.append(range);
      }
    }
    const qint64 lineStart = rec.start;
    const qint64 lineEnd = lineStart + LineLength(line);
    const qint64 from = std::max(selStart, lineStart);
    const qint64 to = std::min(selEnd, lineEnd);
    if (to > from) {
      QTextLayout::FormatRange range;
      range.start = static_cast<int>(from - lineStart);
      range.length = static_cast<int>(to - from);
      range.format.setBackground(pal.brush(QPalette::Highlight));
      range.format.setForeground(pal.brush(QPalette::HighlightedText));
      ranges.append(range);
    }
    const QPointF origin(x, static_cast<qreal>((line - first) * lineHeight));
    // The pen gives the line's own colour to every character that no span covers.
    painter.setPen(QColor::fromRgba(rec.colour));
    layout.draw(&painter, origin, ranges);
    if (selStart <= lineEnd && selEnd > lineEnd) {  // the line break is selected too
      const qreal end = layout.lineCount() > 0 ? layout.lineAt(0).naturalTextWidth() : 0;
      painter.fillRect(
          QRectF(origin.x() + end, origin.y(), fontMetrics().averageCharWidth(), lineHeight),
          pal.brush(QPalette::Highlight));
    }
  }
}

// ---- mouse and keyboard

qint64 LogPane::PositionAt(const QPoint& point) {
  if (lines_.empty()) return 0;
  // Integer division truncates toward zero, so a point above the viewport is moved one line
  // further up. The result is then clamped to the stored lines.
  const qint64 line = std::clamp<qint64>(
      FirstVisibleLine() + point.y() / LineHeight() - (point.y() < 0 ? 1 : 0), 0, LineCount() - 1);
  QTextLayout& layout = Layout(line);
  int column = 0;
  if (layout.lineCount() > 0) {
    const qreal x = point.x() - kTextMarginPx + horizontalScrollBar()->value();
    column = layout.lineAt(0).xToCursor(x, QTextLine::CursorOnCharacter);
  }
  // The column is clamped to the line's length, so a point past the text maps to the line's break
  // position.
  return LineStart(line) + std::clamp(column, 0, LineLength(line));
}

void LogPane::ExtendSelectionTo(const QPoint& point) {
  const qint64 position = PositionAt(point);
  if (position != cursor_) {
    cursor_ = position;
    viewport()->update();
  }
}

void LogPane::AutoScrollStep() {
  if (!selecting_) {
    autoScroll_->stop();
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  // While a drag is held above or below the view, each 50 ms tick scrolls one line and extends the
  // selection to the mouse.
  if (lastMouse_.y() < 0) {
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  } else if (lastMouse_.y() > viewport()->height()) {
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  }
  ExtendSelectionTo(lastMouse_);
}

void LogPane::wheelEvent(QWheelEvent* event) {
  SyncVerticalRange();
  QAbstractScrollArea::wheelEvent(event);
}

void LogPane::mousePressEvent(QMouseEvent* event) {
  SyncVerticalRange();
  if (event->button() != Qt::LeftButton) return;
  const qint64 position = PositionAt(event->position().toPoint());
  // With Shift held the anchor stays, so the click extends the existing selection.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = position;
  cursor_ = position;
  selecting_ = true;
  lastMouse_ = event->position().toPoint();
  viewport()->update();
}

void LogPane::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  lastMouse_ = event->position().toPoint();
  ExtendSelectionTo(lastMouse_);
  const bool outside = lastMouse_.y() < 0 || lastMouse_.y() > viewport()->height();
  if (outside && !autoScroll_->isActive()) autoScroll_->start();
  if (!outside) autoScroll_->stop();
}

void LogPane::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) return;
  selecting_ = false;
  autoScroll_->stop();
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Where the system has a primary selection, the selected text is published there when the button
  // is released.
  if (clipboard->supportsSelection() && SelectionLength() > 0) {
    clipboard->setText(SelectedText(), QClipboard::Selection);
  }
}

void LogPane::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || lines_.empty()) return;
  const qint64 position = PositionAt(event->position().toPoint());
  const qint64 line = LineAt(position);
  const QString text = LineText(line);
  auto from = static_cast<qsizetype>(position - LineStart(line));
  auto to = from;
  while (from > 0 && IsWordChar(text.at(from - 1))) --from;
  while (to < text.size() && IsWordChar(text.at(to))) ++to;
  SetSelection(LineStart(line) + from, to - from);
  // The drag state begun by the press is cleared, so moves with the button still down do not
  // stretch the word selection.
  selecting_ = false;
}

void LogPane::keyPressEvent(QKeyEvent* event) {
  SyncVerticalRange();
  if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->matches(QKeySequence::MoveToStartOfDocument) ||
             (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier)) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  } else if (event->matches(QKeySequence::MoveToEndOfDocument) ||
             (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier)) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void LogPane::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("Копировать"), this, &LogPane::Copy);
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(SelectionLength() > 0);
  QAction* all = menu.addAction(QStringLiteral("Выделить всё"), this, &LogPane::SelectAll);
  all->setShortcut(QKeySequence::SelectAll);
  // Select all is offered only when any line is held; copy needs a non-empty selection.
  all->setEnabled(!lines_.empty());
  menu.exec(event->globalPos());
}
