// The main window: its controls, the command line, start-up when first shown, and shutdown.
#include "MainWindow.h"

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

#include "DevicePanel.h"
#include "LogPane.h"
#include "StartupMessage.h"
#include "station/DriverVerdict.h"
#include "usb/DevChannel.h"
#include "usb/DriverLibs.h"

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

MainWindow::MainWindow(const QStringList& args, QWidget* parent)
    : MainWindow(CommandLineBytes(args), parent) {}

MainWindow::MainWindow(const QList<QByteArray>& args, QWidget* parent) : QWidget(parent) {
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

  // Devices plugged in and pulled out: udev, or the driver libraries' lists without it.
  Poller.WatchDeviceChanges();
}

MainWindow::~MainWindow() {
  Shutdown();
}

void MainWindow::BuildControls() {
  setWindowTitle(QStringLiteral("Обновление прошивки Zemtrak"));
  setObjectName(QStringLiteral("MainWindow"));
  setFont(WindowFont());
  setMinimumWidth(kMinimumWindowWidth - kWindowFrameWidth);

  auto* mainLayout = new QVBoxLayout(this);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);

  auto* groupLayout = new QVBoxLayout;
  groupLayout->setContentsMargins(kFileGroupMargin, kFileGroupMargin, kFileGroupMargin,
                                  kFileGroupMargin);
  BuildFileGroup();
  groupLayout->addWidget(grpFile);
  mainLayout->addLayout(groupLayout);

  pnlDevices = new QWidget(this);
  pnlDevices->setObjectName(QStringLiteral("Panel1"));
  mainLayout->addWidget(pnlDevices, 1);
  auto* panelLayout = new QVBoxLayout(pnlDevices);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(0);

  splLog = new QSplitter(Qt::Vertical, pnlDevices);
  splLog->setObjectName(QStringLiteral("Splitter1"));
  splLog->setHandleWidth(kSplitterWidth);
  splLog->setOpaqueResize(true);
  splLog->setChildrenCollapsible(false);
  panelLayout->addWidget(splLog);

  sbxDevices = new QScrollArea(splLog);
  sbxDevices->setObjectName(QStringLiteral("ScrollBox1"));
  sbxDevices->setFrameShape(QFrame::NoFrame);
  sbxDevices->setWidgetResizable(true);
  pnlDeviceList = new QWidget;
  pnlDeviceList->setObjectName(QStringLiteral("DevPanel"));
  pnlDeviceList->setMinimumHeight(kDevPanelMinHeight);
  sbxDevices->setWidget(pnlDeviceList);

  reLog = new LogPane(splLog);
  reLog->setObjectName(QStringLiteral("reLog"));
  reLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  splLog->addWidget(sbxDevices);
  splLog->addWidget(reLog);
  // The log keeps its height when the window is resized; the device area takes the rest.
  splLog->setStretchFactor(0, 1);
  splLog->setStretchFactor(1, 0);

  resize(kClientWidth, kClientHeight);
  mainLayout->activate();
  splLog->setSizes({splLog->height() - kSplitterWidth - kLogHeight, kLogHeight});

  connect(cbStartApp, &QCheckBox::toggled, this, [this](bool on) { Poller.SetStartApp(on); });
  connect(cbAutoWrite, &QCheckBox::toggled, this, [this](bool on) { Poller.SetAutoFlash(on); });
  connect(btnFwOpen, &QPushButton::clicked, this, &MainWindow::ChooseImageFile);
  connect(btnFwLoad, &QPushButton::clicked, this, &MainWindow::LoadChosenImage);
}

void MainWindow::BuildFileGroup() {
  grpFile = new QGroupBox(QStringLiteral("Файл прошивки"), this);
  grpFile->setObjectName(QStringLiteral("GroupBox1"));
  grpFile->setFixedHeight(kFileGroupHeight);
  grpFile->resize(kFileGroupDesignWidth, kFileGroupHeight);

  QFont bold = font();
  bold.setBold(true);

  lblFileCaption = new QLabel(QStringLiteral("Файл:"), grpFile);
  lblFileCaption->setObjectName(QStringLiteral("lblFileCaption"));
  lblFileCaption->move(8, 24);

  edFWFile = new QComboBox(grpFile);
  edFWFile->setObjectName(QStringLiteral("edFWFile"));
  edFWFile->setEditable(true);
  edFWFile->setCompleter(nullptr);  // auto-complete off
  // The list grows only through successful loads, never by pressing Enter in the box.
  edFWFile->setInsertPolicy(QComboBox::NoInsert);

  btnFwOpen = new QPushButton(QStringLiteral("..."), grpFile);
  btnFwOpen->setObjectName(QStringLiteral("btnFwOpen"));
  btnFwOpen->setToolTip(QStringLiteral("Открыть файл прошивки"));

  btnFwLoad = new QPushButton(QStringLiteral("Прочитать"), grpFile);
  btnFwLoad->setObjectName(QStringLiteral("btnFwLoad"));

  lblDateCaption = new QLabel(QStringLiteral("Дата создания:"), grpFile);
  lblDateCaption->setObjectName(QStringLiteral("lblDateCaption"));
  lblDateCaption->move(8, 54);
  lblDateCaption->adjustSize();
  lblFirmwDate = new QLabel(QStringLiteral("Неизвестна"), grpFile);
  lblFirmwDate->setObjectName(QStringLiteral("lblFirmwDate"));
  lblFirmwDate->setFont(bold);
  lblFirmwDate->setGeometry(lblDateCaption->x() + lblDateCaption->width() + 6, 54, 200,
                            lblDateCaption->height());

  lblVersionCaption = new QLabel(QStringLiteral("Версия прошивки:"), grpFile);
  lblVersionCaption->setObjectName(QStringLiteral("lblVersionCaption"));
  lblVersionCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblFileVer = new QLabel(QStringLiteral("Неизвестна"), grpFile);
  lblFileVer->setObjectName(QStringLiteral("lblFileVer"));
  lblFileVer->setFont(bold);

  cbAutoWrite = new QCheckBox(QStringLiteral("Прошивать автоматически"), grpFile);
  cbAutoWrite->setObjectName(QStringLiteral("cbAutoWrite"));
  cbAutoWrite->move(8, 80);
  cbStartApp = new QCheckBox(QStringLiteral("Запускать приложение"), grpFile);
  cbStartApp->setObjectName(QStringLiteral("cbStartApp"));
  cbStartApp->move(208, 80);
  cbWritelogToFile = new QCheckBox(QStringLiteral("Записывать лог в файл"), grpFile);
  cbWritelogToFile->setObjectName(QStringLiteral("cbWritelogToFile"));
  cbWritelogToFile->move(408, 80);
  for (QCheckBox* box : {cbAutoWrite, cbStartApp, cbWritelogToFile}) box->adjustSize();

  LayoutFileGroup();
  grpFile->installEventFilter(this);
}

void MainWindow::LayoutFileGroup() {
  // Design positions at a group width of 658; the file box stretches with the group, the
  // buttons and the version labels keep their distance from its right edge.
  const int extra = grpFile->width() - kFileGroupDesignWidth;
  const int labelHeight = lblDateCaption->height();
  edFWFile->setGeometry(44, 20, 478 + extra, 22);
  btnFwOpen->setGeometry(528 + extra, 19, 25, 25);
  btnFwLoad->setGeometry(559 + extra, 19, 75, 25);
  lblVersionCaption->setGeometry(300 + extra, 54, 210, labelHeight);
  lblFileVer->setGeometry(516 + extra, 54, 118, labelHeight);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grpFile && event->type() == QEvent::Resize) LayoutFileGroup();
  return QWidget::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    StartUp();
  }
}

void MainWindow::StartUp() {
  LoadSettings();
  btnFwLoad->click();
  edFWFile->view()->setMinimumWidth(kDropDownWidth);

  // The poller loads the libraries and owns them.
  const DriverVerdict verdict = JudgeDrivers(Poller.LoadDrivers(DriverSettings));
  for (const MissingDriver& missing : verdict.Missing) ReportDriver(missing);
  if (!verdict.Usable) {
    ShowStartupError(QStringLiteral(
        "Перед первым запуском программы подключите устройство к USB и установите драйвер."));
    // Closed once StartUp has returned, as a close asked for while the window is being shown.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }

  if (!ExternFirmware) edFWFile->setEditText(QString());
  edFWFile->setVisible(ExternFirmware);
  btnFwOpen->setVisible(ExternFirmware);
  btnFwLoad->setVisible(ExternFirmware);

  // A message box above runs its own event loop, in which the scan timer may already have fired and
  // scanned before the second library was loaded: scan again, or that library's devices stay
  // unseen until the next plug event.
  if (!Poller.ScanPending() && !Closing()) DeviceListChanged();
}

void MainWindow::ReportDriver(const MissingDriver& missing) {
  // Installed but unusable: the loader's own words tell the user what to mend.
  if (missing.Broken) {
    LogMsg(lkError, "Библиотека %s не загружена: %s", missing.Library->File.c_str(),
           missing.Library->Reason.c_str());
  } else if (const std::string folders = SearchedFoldersText(*missing.Library, "; ");
             !folders.empty()) {
    // Where the program chose the folders itself (Windows), the log says where it looked.
    LogMsg(lkError, "Библиотека %s не найдена в папках: %s", missing.Library->Sought.c_str(),
           folders.c_str());
  }
  ShowStartupError(missing.Kind == dkFtdi ? QStringLiteral("Драйвер устройств FTDI не установлен.")
                                          : QStringLiteral("Драйвер устройств QM не установлен."));
}

void MainWindow::ShowStartupError(const QString& text) {
  if (DialogsSuppressed()) LogMsg(lkError, "%s", text.toUtf8().constData());
  ShowCriticalMessage(this, text);
}

void MainWindow::RestoreAndFocus() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  Shutdown();
  QWidget::closeEvent(event);
}

void MainWindow::Shutdown() {
  if (destroyed_) return;
  destroyed_ = true;
  Poller.CancelPendingScan();

  SaveSettings();
  // The scan and every flash stopped and waited for, devices closed, the records destroyed; their
  // panels go with them.
  Poller.Shutdown();
  panels_.clear();
}
