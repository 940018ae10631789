// The main window: its controls, the command line, start-up when first shown, and shutdown.
#include "MainForm.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "DevGroup.h"
#include "HotplugWatcher.h"
#include "LogPane.h"
#include "StartupMessage.h"
#include "usb/DevChannel.h"
#include "usb/DriverLibs.h"

TMainForm* MainForm = nullptr;

namespace {

constexpr int kClientWidth = 664;  // design size of the client area
constexpr int kClientHeight = 456;
// The minimum window width of 680 includes a frame of 8 pixels on either side; Qt's minimum
// applies to the client area.
constexpr int kMinimumWindowWidth = 680;
constexpr int kWindowFrameWidth = 16;
constexpr int kFontPointSize = 8;
constexpr int kFileGroupHeight = 110;
constexpr int kFileGroupMargin = 3;
constexpr int kFileGroupDesignWidth = kClientWidth - 2 * kFileGroupMargin;
constexpr int kDropDownWidth = 500;
constexpr int kSplitterWidth = 3;
constexpr int kLogHeight = 165;
constexpr int kDevPanelMinHeight = 90;

// Where Debian's fonts-wine puts its Tahoma, which fontconfig does not index.
constexpr const char* kTahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                        "/usr/share/wine/fonts/tahomabd.ttf"};

QFont WindowFont() {
  if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
    for (const char* file : kTahomaFiles) {
      if (QFileInfo::exists(QString::fromLatin1(file))) {
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
      }
    }
  }
  QFont font = QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                   ? QFont(QStringLiteral("Tahoma"))
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(kFontPointSize);
  return font;
}

}  // namespace

TMainForm::TMainForm(const QStringList& args, QWidget* parent)
    : TMainForm(CommandLineBytes(args), parent) {}

TMainForm::TMainForm(const QList<QByteArray>& args, QWidget* parent) : QWidget(parent) {
  MainForm = this;
  BuildControls();

  LoadedVersion.Clear();
  ExternFirmware = false;
  ResourceFirmwareLoaded = false;

  // Only the switch and the extension are compared without regard to case: Linux file names
  // are case-sensitive, so a path goes into the file box as it was given. A named file that
  // cannot be opened still selects the file: its load fails for all to see, where flashing the
  // built-in image instead would go unnoticed.
  CommandLine = ParseCommandLine(args);
  ExternFirmware = CommandLine.ExternFirmware;
  if (!CommandLine.FileText.isEmpty()) edFWFile->setEditText(CommandLine.FileText);

  // The poller's scan timer runs from its construction: the first scan follows 100 ms after the
  // event loop starts.

  hotplug_ = new THotplugWatcher([this] { return Poller.Scanning() || Closing(); }, this);
  connect(hotplug_, &THotplugWatcher::DevicesChanged, this, &TMainForm::WMDeviceChange);
}

TMainForm::~TMainForm() {
  FormDestroy();
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::BuildControls() {
  setWindowTitle(QStringLiteral("Обновление прошивки Zemtrak"));
  setObjectName(QStringLiteral("TMainForm"));
  setFont(WindowFont());
  setMinimumWidth(kMinimumWindowWidth - kWindowFrameWidth);

  auto* mainLayout = new QVBoxLayout(this);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);

  auto* groupLayout = new QVBoxLayout;
  groupLayout->setContentsMargins(kFileGroupMargin, kFileGroupMargin, kFileGroupMargin,
                                  kFileGroupMargin);
  BuildFileGroup();
  groupLayout->addWidget(GroupBox1);
  mainLayout->addLayout(groupLayout);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  mainLayout->addWidget(Panel1, 1);
  auto* panelLayout = new QVBoxLayout(Panel1);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(0);

  Splitter1 = new QSplitter(Qt::Vertical, Panel1);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(kSplitterWidth);
  Splitter1->setOpaqueResize(true);
  Splitter1->setChildrenCollapsible(false);
  panelLayout->addWidget(Splitter1);

  ScrollBox1 = new QScrollArea(Splitter1);
  ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setWidgetResizable(true);
  DevPanel = new QWidget;
  DevPanel->setObjectName(QStringLiteral("DevPanel"));
  DevPanel->setMinimumHeight(kDevPanelMinHeight);
  ScrollBox1->setWidget(DevPanel);

  reLog = new TLogPane(Splitter1);
  reLog->setObjectName(QStringLiteral("reLog"));
  reLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  Splitter1->addWidget(ScrollBox1);
  Splitter1->addWidget(reLog);
  // The log keeps its height when the window is resized; the device area takes the rest.
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);

  resize(kClientWidth, kClientHeight);
  mainLayout->activate();
  Splitter1->setSizes({Splitter1->height() - kSplitterWidth - kLogHeight, kLogHeight});

  connect(cbStartApp, &QCheckBox::toggled, this, [this](bool on) { Poller.SetStartApp(on); });
  connect(cbAutoWrite, &QCheckBox::toggled, this, [this](bool on) { Poller.SetAutoFlash(on); });
  connect(btnFwOpen, &QPushButton::clicked, this, &TMainForm::btnFwOpenClick);
  connect(btnFwLoad, &QPushButton::clicked, this, &TMainForm::btnFwLoadClick);
}

void TMainForm::BuildFileGroup() {
  GroupBox1 = new QGroupBox(QStringLiteral("Файл прошивки"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setFixedHeight(kFileGroupHeight);
  GroupBox1->resize(kFileGroupDesignWidth, kFileGroupHeight);

  QFont bold = font();
  bold.setBold(true);

  Label1 = new QLabel(QStringLiteral("Файл:"), GroupBox1);
  Label1->move(8, 24);

  edFWFile = new QComboBox(GroupBox1);
  edFWFile->setObjectName(QStringLiteral("edFWFile"));
  edFWFile->setEditable(true);
  edFWFile->setCompleter(nullptr);  // auto-complete off
  // The list grows only through successful loads, never by pressing Enter in the box.
  edFWFile->setInsertPolicy(QComboBox::NoInsert);

  btnFwOpen = new QPushButton(QStringLiteral("..."), GroupBox1);
  btnFwOpen->setObjectName(QStringLiteral("btnFwOpen"));
  btnFwOpen->setToolTip(QStringLiteral("Открыть файл прошивки"));

  btnFwLoad = new QPushButton(QStringLiteral("Прочитать"), GroupBox1);
  btnFwLoad->setObjectName(QStringLiteral("btnFwLoad"));

  Label5 = new QLabel(QStringLiteral("Дата создания:"), GroupBox1);
  Label5->move(8, 54);
  Label5->adjustSize();
  lblFirmwDate = new QLabel(QStringLiteral("Неизвестна"), GroupBox1);
  lblFirmwDate->setObjectName(QStringLiteral("lblFirmwDate"));
  lblFirmwDate->setFont(bold);
  lblFirmwDate->setGeometry(Label5->x() + Label5->width() + 6, 54, 200, Label5->height());

  Label2 = new QLabel(QStringLiteral("Версия прошивки:"), GroupBox1);
  Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblFileVer = new QLabel(QStringLiteral("Неизвестна"), GroupBox1);
  lblFileVer->setObjectName(QStringLiteral("lblFileVer"));
  lblFileVer->setFont(bold);

  cbAutoWrite = new QCheckBox(QStringLiteral("Прошивать автоматически"), GroupBox1);
  cbAutoWrite->setObjectName(QStringLiteral("cbAutoWrite"));
  cbAutoWrite->move(8, 80);
  cbStartApp = new QCheckBox(QStringLiteral("Запускать приложение"), GroupBox1);
  cbStartApp->setObjectName(QStringLiteral("cbStartApp"));
  cbStartApp->move(208, 80);
  cbWritelogToFile = new QCheckBox(QStringLiteral("Записывать лог в файл"), GroupBox1);
  cbWritelogToFile->setObjectName(QStringLiteral("cbWritelogToFile"));
  cbWritelogToFile->move(408, 80);
  for (QCheckBox* box : {cbAutoWrite, cbStartApp, cbWritelogToFile}) box->adjustSize();

  LayoutFileGroup();
  GroupBox1->installEventFilter(this);
}

void TMainForm::LayoutFileGroup() {
  // Design positions at a group width of 658; the file box stretches with the group, the
  // buttons and the version labels keep their distance from its right edge.
  const int extra = GroupBox1->width() - kFileGroupDesignWidth;
  const int labelHeight = Label5->height();
  edFWFile->setGeometry(44, 20, 478 + extra, 22);
  btnFwOpen->setGeometry(528 + extra, 19, 25, 25);
  btnFwLoad->setGeometry(559 + extra, 19, 75, 25);
  Label2->setGeometry(300 + extra, 54, 210, labelHeight);
  lblFileVer->setGeometry(516 + extra, 54, 118, labelHeight);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == GroupBox1 && event->type() == QEvent::Resize) LayoutFileGroup();
  return QWidget::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TMainForm::FormShow() {
  ExeDir = ExeDirPreset.isEmpty() ? QCoreApplication::applicationDirPath() + u'/' : ExeDirPreset;
  LoadSettings();
  btnFwLoad->click();
  edFWFile->view()->setMinimumWidth(kDropDownWidth);

  // Libraries already installed in this process (an earlier window) are kept.
  const TDriverLibs libs = Poller.LoadDrivers(DriverOptions);
  ReportDriver(libs.Ftdi, QStringLiteral("Драйвер устройств FTDI не установлен."));
  ReportDriver(libs.Qm, QStringLiteral("Драйвер устройств QM не установлен."));
  if (!libs.Ftdi.Present() && !libs.Qm.Present()) {
    ShowStartupError(QStringLiteral(
        "Перед первым запуском программы подключите устройство к USB и установите драйвер."));
    // Closed once FormShow has returned, as a close asked for while the window is being shown.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }

  if (!ExternFirmware) edFWFile->setEditText(QString());
  edFWFile->setVisible(ExternFirmware);
  btnFwOpen->setVisible(ExternFirmware);
  btnFwLoad->setVisible(ExternFirmware);

  // A message box above runs its own event loop, in which the scan timer may already have fired and
  // scanned before the second library was loaded: scan again, or that library's devices stay
  // unseen until the next plug event.
  if (!Poller.ScanPending() && !Closing()) WMDeviceChange();
}

void TMainForm::ReportDriver(const TLoadedDriver& driver, const QString& missingText) {
  if (driver.Present()) return;
  // Installed but unusable: the loader's own words tell the user what to mend.
  if (driver.Broken()) {
    LogMsg(lkError, "Библиотека %s не загружена: %s", driver.File.c_str(), driver.Reason.c_str());
  }
  ShowStartupError(missingText);
}

void TMainForm::ShowStartupError(const QString& text) {
  if (DialogsSuppressed()) LogMsg(lkError, "%s", text.toUtf8().constData());
  ShowCriticalMessage(this, text);
}

void TMainForm::WMRestoreApp() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  FormDestroy();
  QWidget::closeEvent(event);
}

void TMainForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  Poller.CancelPendingScan();
  delete hotplug_;
  hotplug_ = nullptr;

  SaveSettings();
  // The scan and every flash stopped and waited for, devices closed, the records destroyed; their
  // panels go with them.
  Poller.Shutdown();
  panels_.clear();
}
