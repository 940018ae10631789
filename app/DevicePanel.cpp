#include "DevicePanel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Geometry of a panel, in pixels. Label and button positions are relative to the group box.
constexpr int kPanelHeight = 90;
constexpr int kPanelMargin = 3;       // around each group box in the device area
constexpr int kGroupClientInset = 2;  // frame of the group box around its aligned children
constexpr int kProgressHeight = 20;
constexpr int kProgressMargin = 3;
constexpr int kCaptionTop = 16;
constexpr int kCaptionHeight = 19;
constexpr int kValueTop = 19;
constexpr int kValueHeight = 16;
constexpr int kSerialCaptionLeft = 4;
constexpr int kSerialLeft = 138;
constexpr int kDevVerCaptionLeft = 209;
constexpr int kDevVerLeft = 347;
constexpr int kBootColumnFromRight = 235;  // bootloader column: device area width minus this,
constexpr int kBootColumnMin = 423;        // but never left of this
constexpr int kBootValueOffset = 146;
constexpr int kButtonTop = 37;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 25;
constexpr int kButtonFromBarRight = 99;
constexpr int kMessageTop = 38;
constexpr int kMessageHeight = 20;
constexpr int kMessageGapToButton = 4;
constexpr int kCaptionPointSize = 12;
constexpr int kValuePointSize = 10;
constexpr int kMessagePointSize = 12;

// Keeps the controls that are anchored to the right edge of the group box at their distance
// from that edge, stretches the status line with it and keeps the progress bar at the bottom.
class PanelAnchors : public QObject {
 public:
  PanelAnchors(QGroupBox* box, int boxWidth) : QObject(box), box_(box), width_(boxWidth) {
    box->installEventFilter(this);
  }

  void KeepRightGap(QWidget* w) { right_.push_back({w, width_ - w->x()}); }
  void KeepRightEdge(QWidget* w) { stretch_.push_back({w, width_ - w->x() - w->width()}); }
  void KeepAtBottom(QWidget* w) { bottom_ = w; }

  void Place(int width, int height) {
    for (const Anchor& a : right_) a.Widget->move(width - a.Gap, a.Widget->y());
    for (const Anchor& a : stretch_) {
      a.Widget->resize(std::max(0, width - a.Gap - a.Widget->x()), a.Widget->height());
    }
    if (bottom_) {
      const int inset = kGroupClientInset + kProgressMargin;
      bottom_->setGeometry(inset, height - inset - kProgressHeight, std::max(0, width - 2 * inset),
                           kProgressHeight);
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box_ && event->type() == QEvent::Resize) {
      Place(box_->width(), box_->height());
    }
    return false;
  }

 private:
  struct Anchor {
    QWidget* Widget;
    int Gap;
  };
  QGroupBox* box_;
  int width_;
  std::vector<Anchor> right_;
  std::vector<Anchor> stretch_;
  QWidget* bottom_ = nullptr;
};

QFont SizedFont(const QWidget* from, int pointSize, bool bold) {
  QFont font = from->font();
  font.setPointSize(pointSize);
  font.setBold(bold);
  return font;
}

// A label sized to its text, as wide as the text needs and as high as given.
QLabel* MakeLabel(QGroupBox* box, const QString& text, const QFont& font, int left, int top,
                  int height) {
  auto* label = new QLabel(text, box);
  label->setFont(font);
  label->setGeometry(left, top, label->sizeHint().width(), height);
  return label;
}

// The device area stacks panels from the top in the order of creation.
QBoxLayout* PanelStack(QWidget* devPanel) {
  if (auto* existing = qobject_cast<QBoxLayout*>(devPanel->layout())) return existing;
  auto* stack = new QVBoxLayout(devPanel);
  stack->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
  stack->setSpacing(2 * kPanelMargin);
  stack->setAlignment(Qt::AlignTop);
  return stack;
}

}  // namespace

DevicePanel::DevicePanel(QWidget* devPanel, int top, const QString& serialText,
                         const QString& bootVersionText, const QString& fwVersionText) {
  const int boxWidth = std::max(0, devPanel->width() - 2 * kPanelMargin);
  const int bootColumn = std::max(devPanel->width() - kBootColumnFromRight, kBootColumnMin);

  grpDevice = new QGroupBox(QStringLiteral("Прибор") + serialText, devPanel);
  grpDevice->setGeometry(kPanelMargin, top, boxWidth, kPanelHeight);
  grpDevice->setFixedHeight(kPanelHeight);
  auto* anchors = new PanelAnchors(grpDevice, boxWidth);

  barProgress = new QProgressBar(grpDevice);
  barProgress->setTextVisible(false);
  anchors->KeepAtBottom(barProgress);
  anchors->Place(boxWidth, kPanelHeight);

  const QFont captionFont = SizedFont(devPanel, kCaptionPointSize, false);
  const QFont valueFont = SizedFont(devPanel, kValuePointSize, true);
  lblSerialCaption = MakeLabel(grpDevice, QStringLiteral("Серийный номер:"), captionFont,
                               kSerialCaptionLeft, kCaptionTop, kCaptionHeight);
  lblSerial = MakeLabel(grpDevice, serialText, valueFont, kSerialLeft, kValueTop, kValueHeight);
  lblDevVerCaption = MakeLabel(grpDevice, QStringLiteral("Версия прошивки:"), captionFont,
                               kDevVerCaptionLeft, kCaptionTop, kCaptionHeight);
  lblDevVer = MakeLabel(grpDevice, fwVersionText, valueFont, kDevVerLeft, kValueTop, kValueHeight);
  lblBootVerCaption = MakeLabel(grpDevice, QStringLiteral("Версия загрузчика:"), captionFont,
                                bootColumn, kCaptionTop, kCaptionHeight);
  lblBootVer = MakeLabel(grpDevice, bootVersionText, valueFont, bootColumn + kBootValueOffset,
                         kValueTop, kValueHeight);
  anchors->KeepRightGap(lblBootVerCaption);
  anchors->KeepRightGap(lblBootVer);

  btnFlash = new QPushButton(QStringLiteral("Прошить"), grpDevice);
  btnFlash->setGeometry(barProgress->x() + barProgress->width() - kButtonFromBarRight, kButtonTop,
                        kButtonWidth, kButtonHeight);
  btnFlash->setEnabled(false);
  anchors->KeepRightGap(btnFlash);

  lblMessage = new QLabel(QStringLiteral("Прибор подключен"), grpDevice);
  lblMessage->setFont(SizedFont(devPanel, kMessagePointSize, true));
  lblMessage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblMessage->setGeometry(barProgress->x(), kMessageTop, btnFlash->x() - kMessageGapToButton,
                          kMessageHeight);
  anchors->KeepRightEdge(lblMessage);

  // The window may destroy its device area before the records; forget the controls then.
  QObject::connect(grpDevice, &QObject::destroyed, [this] {
    grpDevice = nullptr;
    lblSerialCaption = lblSerial = lblDevVerCaption = lblDevVer = nullptr;
    lblBootVerCaption = lblBootVer = lblMessage = nullptr;
    btnFlash = nullptr;
    barProgress = nullptr;
  });

  grpDevice->setObjectName(QStringLiteral("grpDevice"));
  for (auto [control, name] :
       {std::pair<QWidget*, const char*>{lblSerialCaption, "lblSerialCaption"},
        {lblSerial, "lblSerial"},
        {lblDevVerCaption, "lblDevVerCaption"},
        {lblDevVer, "lblDevVer"},
        {lblBootVerCaption, "lblBootVerCaption"},
        {lblBootVer, "lblBootVer"},
        {lblMessage, "lblMessage"},
        {btnFlash, "btnFlash"},
        {barProgress, "barProgress"}}) {
    control->setObjectName(QLatin1String(name));
  }

  QBoxLayout* stack = PanelStack(devPanel);
  stack->addWidget(grpDevice);
  stack->activate();
  grpDevice->show();
}

DevicePanel::~DevicePanel() {
  // Deleting the box takes it out of the device area's stack, so the panels below move up, and
  // deletes every control of the panel with it.
  delete grpDevice;
}

void DevicePanel::SetStatus(const QString& text, const std::optional<QColor>& colour) {
  if (lblMessage == nullptr) return;
  lblMessage->setText(text);
  QPalette palette = lblMessage->palette();
  palette.setColor(QPalette::WindowText,
                   colour.value_or(QApplication::palette(lblMessage).color(QPalette::WindowText)));
  lblMessage->setPalette(palette);
}

QString DevicePanel::Status() const {
  return lblMessage != nullptr ? lblMessage->text() : QString();
}

void DevicePanel::SetProgress(int percent) {
  if (barProgress != nullptr) barProgress->setValue(percent);
}
