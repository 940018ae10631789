#include "DevicePanel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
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

// Geometry of a panel, in pixels: where its texts fit, the positions of the form it was drawn
// as; a text that needs more room pushes what follows it right (or the rows down), and the panel
// asks for the width and height its texts need. Label and button positions are relative to the
// group box.
constexpr int kPanelHeight = 90;
constexpr int kPanelMargin = 3;       // around each group box in the device area
constexpr int kGroupClientInset = 2;  // frame of the group box around its aligned children
constexpr int kProgressHeight = 20;
constexpr int kProgressMargin = 3;
constexpr int kCaptionTop = 16;
constexpr int kCaptionHeight = 19;
constexpr int kValueDrop = 3;  // a value's top below its caption's, at least
constexpr int kValueHeight = 16;
constexpr int kTitleGap = 2;  // between the group box's title and the first row
constexpr int kSerialCaptionLeft = 4;
constexpr int kSerialLeft = 138;
constexpr int kDevVerCaptionLeft = 209;
constexpr int kDevVerLeft = 347;
constexpr int kBootColumnFromRight = 229;  // bootloader column: box width minus this,
constexpr int kBootColumnMin = 423;        // but never left of this
constexpr int kBootValueOffset = 146;
constexpr int kCaptionToValueGap = 6;  // at least, from a caption's text to its value
constexpr int kColumnGap = 12;         // at least, from a value's text to the next caption
constexpr int kRightGap = 4;           // at least, from the last text to the box's right edge
constexpr int kButtonTop = 37;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 25;
constexpr int kRowGap = 2;  // at least, between the versions' row and the button's
constexpr int kMessageBelowButtonTop = 1;
constexpr int kMessageHeight = 20;
constexpr int kMessageGapToButton = 4;
// Font sizes for the window's font of 8 pt; a larger window font (the desktop's text scaling)
// makes them larger in step.
constexpr double kBasePointSize = 8;
constexpr double kCaptionPointSize = 12;
constexpr double kValuePointSize = 10;
constexpr double kMessagePointSize = 12;

// A label's text as it needs to be drawn: its width and its line height.
QSize TextSize(const QLabel* label) {
  return label->sizeHint();
}

}  // namespace

// Places the panel's controls by their texts, again whenever the box is resized or a text
// changes: the versions' row along the top (the bootloader column at its distance from the
// right edge), the status line and the button below it, the progress bar along the bottom.
class PanelPlacer : public QObject {
 public:
  PanelPlacer(QGroupBox* box, DevicePanel::Controls controls)
      : QObject(box), box_(box), c_(controls) {
    box->installEventFilter(this);
  }

  // The captions, values and status line in their sizes of the box's font, as the form has them
  // for 8 pt.
  void ApplyFonts() {
    const QFont base = box_->font();
    const double scale =
        (base.pointSizeF() > 0 ? base.pointSizeF() : kBasePointSize) / kBasePointSize;
    const auto sized = [&](double pointSize, bool bold) {
      QFont font = base;
      font.setPointSizeF(pointSize * scale);
      font.setBold(bold);
      // Drawn from the outlines: a font's bitmaps for a size may lack letters (Wine's Tahoma has
      // none that are whole for Cyrillic at 12 and 10 pt).
      font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferAntialias));
      return font;
    };
    for (QLabel* caption : {c_.SerialCaption, c_.DevVerCaption, c_.BootVerCaption}) {
      caption->setFont(sized(kCaptionPointSize, false));
    }
    for (QLabel* value : {c_.Serial, c_.DevVer, c_.BootVer}) {
      value->setFont(sized(kValuePointSize, true));
    }
    c_.Message->setFont(sized(kMessagePointSize, true));
  }

  void Place() {
    if (placing_) return;
    placing_ = true;
    const int width = box_->width();
    const QFontMetrics title(box_->font());
    const QSize serialCaption = TextSize(c_.SerialCaption), serial = TextSize(c_.Serial);
    const QSize devCaption = TextSize(c_.DevVerCaption), dev = TextSize(c_.DevVer);
    const QSize bootCaption = TextSize(c_.BootVerCaption), boot = TextSize(c_.BootVer);
    const QFontMetrics captionFont(c_.SerialCaption->font());
    const QFontMetrics valueFont(c_.Serial->font());

    // The versions' row: captions below the title, values on their captions' base line.
    const int captionTop = std::max(kCaptionTop, title.height() + kTitleGap);
    const int captionHeight = std::max(
        {kCaptionHeight, serialCaption.height(), devCaption.height(), bootCaption.height()});
    const int valueTop =
        captionTop + std::max(kValueDrop, captionFont.ascent() - valueFont.ascent());
    const int valueHeight = std::max({kValueHeight, serial.height(), dev.height(), boot.height()});
    const int serialLeft =
        std::max(kSerialLeft, kSerialCaptionLeft + serialCaption.width() + kCaptionToValueGap);
    const int devCaptionLeft =
        std::max(kDevVerCaptionLeft, serialLeft + serial.width() + kColumnGap);
    const int devLeft =
        std::max(kDevVerLeft, devCaptionLeft + devCaption.width() + kCaptionToValueGap);
    const int bootMin = std::max(kBootColumnMin, devLeft + dev.width() + kColumnGap);
    const int bootValueOffset =
        std::max(kBootValueOffset, bootCaption.width() + kCaptionToValueGap);
    // At its distance from the right edge, or further left when its texts need the room.
    const int bootFromRight =
        std::max(kBootColumnFromRight, bootValueOffset + boot.width() + kRightGap);
    const int bootCaptionLeft = std::max(width - bootFromRight, bootMin);
    c_.SerialCaption->setGeometry(kSerialCaptionLeft, captionTop, serialCaption.width(),
                                  captionHeight);
    c_.Serial->setGeometry(serialLeft, valueTop, serial.width(), valueHeight);
    c_.DevVerCaption->setGeometry(devCaptionLeft, captionTop, devCaption.width(), captionHeight);
    c_.DevVer->setGeometry(devLeft, valueTop, dev.width(), valueHeight);
    c_.BootVerCaption->setGeometry(bootCaptionLeft, captionTop, bootCaption.width(), captionHeight);
    c_.BootVer->setGeometry(bootCaptionLeft + bootValueOffset, valueTop, boot.width(), valueHeight);
    const int rowBottom = std::max(captionTop + captionHeight, valueTop + valueHeight);
    const int rowWidth = bootMin + bootValueOffset + boot.width() + kRightGap;

    // The status line and the button, right-aligned above the bar.
    const int inset = kGroupClientInset + kProgressMargin;
    const QSize buttonHint = c_.Flash->sizeHint();
    const int buttonWidth = std::max(kButtonWidth, buttonHint.width());
    const int buttonHeight = std::max(kButtonHeight, buttonHint.height());
    const int buttonTop = std::max(kButtonTop, rowBottom + kRowGap);
    const int buttonLeft = width - inset + 1 - buttonWidth;
    c_.Flash->setGeometry(buttonLeft, buttonTop, buttonWidth, buttonHeight);
    const QSize message = TextSize(c_.Message);
    const int messageHeight = std::max(kMessageHeight, message.height());
    const int messageTop = buttonTop + kMessageBelowButtonTop;
    c_.Message->setGeometry(inset, messageTop,
                            std::max(0, buttonLeft - kMessageGapToButton - inset), messageHeight);
    const int statusWidth = inset + message.width() + kMessageGapToButton + buttonWidth + inset - 1;

    const int barTop =
        std::max(buttonTop + buttonHeight, messageTop + messageHeight) + kProgressMargin;
    const int height = std::max(kPanelHeight, barTop + kProgressHeight + inset);
    c_.Progress->setGeometry(inset, height - inset - kProgressHeight,
                             std::max(0, width - 2 * inset), kProgressHeight);

    const int neededWidth =
        std::max({rowWidth, statusWidth, title.horizontalAdvance(box_->title()) + 2 * kColumnGap});
    if (box_->minimumWidth() != neededWidth) box_->setMinimumWidth(neededWidth);
    if (box_->height() != height || box_->minimumHeight() != height) box_->setFixedHeight(height);
    placing_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box_ && event->type() == QEvent::FontChange) ApplyFonts();
    if (watched == box_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
      Place();
    }
    return false;
  }

 private:
  QGroupBox* box_;
  DevicePanel::Controls c_;
  bool placing_ = false;
};

namespace {

QLabel* MakeLabel(QGroupBox* box, const QString& text) {
  return new QLabel(text, box);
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

  grpDevice = new QGroupBox(QStringLiteral("Прибор") + serialText, devPanel);
  grpDevice->setGeometry(kPanelMargin, top, boxWidth, kPanelHeight);
  grpDevice->setFixedHeight(kPanelHeight);

  lblSerialCaption = MakeLabel(grpDevice, QStringLiteral("Серийный номер:"));
  lblSerial = MakeLabel(grpDevice, serialText);
  lblDevVerCaption = MakeLabel(grpDevice, QStringLiteral("Версия прошивки:"));
  lblDevVer = MakeLabel(grpDevice, fwVersionText);
  lblBootVerCaption = MakeLabel(grpDevice, QStringLiteral("Версия загрузчика:"));
  lblBootVer = MakeLabel(grpDevice, bootVersionText);

  btnFlash = new QPushButton(QStringLiteral("Прошить"), grpDevice);
  btnFlash->setEnabled(false);

  lblMessage = MakeLabel(grpDevice, QStringLiteral("Прибор подключен"));
  lblMessage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  barProgress = new QProgressBar(grpDevice);
  barProgress->setTextVisible(false);

  placer_ = new PanelPlacer(
      grpDevice, Controls{lblSerialCaption, lblSerial, lblDevVerCaption, lblDevVer,
                          lblBootVerCaption, lblBootVer, lblMessage, btnFlash, barProgress});
  placer_->ApplyFonts();
  placer_->Place();

  // The window may destroy its device area before the records; forget the controls then.
  QObject::connect(grpDevice, &QObject::destroyed, [this] {
    grpDevice = nullptr;
    lblSerialCaption = lblSerial = lblDevVerCaption = lblDevVer = nullptr;
    lblBootVerCaption = lblBootVer = lblMessage = nullptr;
    btnFlash = nullptr;
    barProgress = nullptr;
    placer_ = nullptr;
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
  placer_->Place();  // a longer text asks for a wider panel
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
