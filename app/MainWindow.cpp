// The main window: its controls, the command line, start-up when first shown, and shutdown.
#include "MainWindow.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "DevicePanel.h"
#include "LogPane.h"
#include "StartupMessage.h"
#include "platform/FontFiles.h"
#include "station/DriverSettings.h"
#include "station/DriverVerdict.h"
#include "station/LogLineText.h"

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
constexpr int kFileGroupRightEdge = 634;  // of the load button and the version, at design width
constexpr int kFileGroupGap = 6;          // between a caption and its value, or two controls
constexpr int kFileGroupRowGap = 2;       // below the group's title
constexpr int kFileBoxMinWidth = 120;
constexpr int kOptionPitch = 200;  // the options' design columns
constexpr int kSplitterWidth = 3;
constexpr int kLogHeight = 165;
constexpr int kDevPanelMinHeight = 90;

// The window's font when the system has it (the desktop's own otherwise).
constexpr char kFontFamily[] = "Tahoma";

QFont WindowFont() {
  const QString family = QString::fromLatin1(kFontFamily);
  if (!QFontDatabase::hasFamily(family)) {
    // The system may have the family in files that its font index does not cover.
    for (const std::string& file : platform::UnlistedFontFiles(kFontFamily)) {
      QFontDatabase::addApplicationFont(QString::fromStdString(file));
    }
  }
  QFont font = QFontDatabase::hasFamily(family)
                   ? QFont(family)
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
  if (!CommandLine.FileText.isEmpty()) fileComboBox_->setEditText(CommandLine.FileText);
  ChooseImageSource();
  // The station starts when the window is first shown (StartUp).
}

MainWindow::~MainWindow() {
  Shutdown();
}

void MainWindow::BuildControls() {
  setWindowTitle(QStringLiteral("Обновление прошивки Zemtrak"));
  setObjectName(QStringLiteral("MainWindow"));
  setFont(WindowFont());
  auto* mainLayout = new QVBoxLayout(this);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  // The form's minimum width; the layout makes it more when the controls need it (a panel with
  // wide texts), and the window then widens.
  mainLayout->addStrut(kMinimumWindowWidth - kWindowFrameWidth);

  auto* groupLayout = new QVBoxLayout;
  groupLayout->setContentsMargins(kFileGroupMargin, kFileGroupMargin, kFileGroupMargin,
                                  kFileGroupMargin);
  BuildFileGroup();
  groupLayout->addWidget(fileGroup_);
  mainLayout->addLayout(groupLayout);

  deviceArea_ = new QWidget(this);
  deviceArea_->setObjectName(QStringLiteral("Panel1"));
  mainLayout->addWidget(deviceArea_, 1);
  auto* panelLayout = new QVBoxLayout(deviceArea_);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(0);

  logSplitter_ = new QSplitter(Qt::Vertical, deviceArea_);
  logSplitter_->setObjectName(QStringLiteral("Splitter1"));
  logSplitter_->setHandleWidth(kSplitterWidth);
  logSplitter_->setOpaqueResize(true);
  logSplitter_->setChildrenCollapsible(false);
  panelLayout->addWidget(logSplitter_);

  deviceScrollArea_ = new QScrollArea(logSplitter_);
  deviceScrollArea_->setObjectName(QStringLiteral("ScrollBox1"));
  deviceScrollArea_->setFrameShape(QFrame::NoFrame);
  deviceScrollArea_->setWidgetResizable(true);
  panelColumn_ = new QWidget;
  panelColumn_->setObjectName(QStringLiteral("DevPanel"));
  panelColumn_->setMinimumHeight(kDevPanelMinHeight);
  deviceScrollArea_->setWidget(panelColumn_);

  logPane_ = new LogPane(logSplitter_);
  logPane_->setObjectName(QStringLiteral("reLog"));
  logPane_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logPane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  logSplitter_->addWidget(deviceScrollArea_);
  logSplitter_->addWidget(logPane_);
  // The log keeps its height when the window is resized; the device area takes the rest.
  logSplitter_->setStretchFactor(0, 1);
  logSplitter_->setStretchFactor(1, 0);

  resize(kClientWidth, kClientHeight);
  mainLayout->activate();
  logSplitter_->setSizes({logSplitter_->height() - kSplitterWidth - kLogHeight, kLogHeight});

  connect(startAppCheckBox_, &QCheckBox::toggled, this,
          [this](bool on) { Poller.SetStartApp(on); });
  connect(autoFlashCheckBox_, &QCheckBox::toggled, this,
          [this](bool on) { Poller.SetAutoFlash(on); });
  connect(chooseFileButton_, &QPushButton::clicked, this, &MainWindow::ChooseImageFile);
  connect(loadFileButton_, &QPushButton::clicked, this, &MainWindow::LoadChosenImage);
}

void MainWindow::BuildFileGroup() {
  fileGroup_ = new QGroupBox(QStringLiteral("Файл прошивки"), this);
  fileGroup_->setObjectName(QStringLiteral("GroupBox1"));
  fileGroup_->setFixedHeight(kFileGroupHeight);
  fileGroup_->resize(kFileGroupDesignWidth, kFileGroupHeight);

  // Bold and nothing else: the rest follows the window's font, whatever it becomes.
  QFont bold;
  bold.setBold(true);

  fileCaption_ = new QLabel(QStringLiteral("Файл:"), fileGroup_);
  fileCaption_->setObjectName(QStringLiteral("lblFileCaption"));

  fileComboBox_ = new QComboBox(fileGroup_);
  fileComboBox_->setObjectName(QStringLiteral("edFWFile"));
  fileComboBox_->setEditable(true);
  fileComboBox_->setCompleter(nullptr);  // auto-complete off
  // The list grows only through successful loads, never by pressing Enter in the box.
  fileComboBox_->setInsertPolicy(QComboBox::NoInsert);

  chooseFileButton_ = new QPushButton(QStringLiteral("..."), fileGroup_);
  chooseFileButton_->setObjectName(QStringLiteral("btnFwOpen"));
  chooseFileButton_->setToolTip(QStringLiteral("Открыть файл прошивки"));

  loadFileButton_ = new QPushButton(QStringLiteral("Прочитать"), fileGroup_);
  loadFileButton_->setObjectName(QStringLiteral("btnFwLoad"));

  dateCaption_ = new QLabel(QStringLiteral("Дата создания:"), fileGroup_);
  dateCaption_->setObjectName(QStringLiteral("lblDateCaption"));
  imageDateLabel_ = new QLabel(QStringLiteral("Неизвестна"), fileGroup_);
  imageDateLabel_->setObjectName(QStringLiteral("lblFirmwDate"));
  imageDateLabel_->setFont(bold);

  versionCaption_ = new QLabel(QStringLiteral("Версия прошивки:"), fileGroup_);
  versionCaption_->setObjectName(QStringLiteral("lblVersionCaption"));
  versionCaption_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  imageVersionLabel_ = new QLabel(QStringLiteral("Неизвестна"), fileGroup_);
  imageVersionLabel_->setObjectName(QStringLiteral("lblFileVer"));
  imageVersionLabel_->setFont(bold);

  autoFlashCheckBox_ = new QCheckBox(QStringLiteral("Прошивать автоматически"), fileGroup_);
  autoFlashCheckBox_->setObjectName(QStringLiteral("cbAutoWrite"));
  startAppCheckBox_ = new QCheckBox(QStringLiteral("Запускать приложение"), fileGroup_);
  startAppCheckBox_->setObjectName(QStringLiteral("cbStartApp"));
  writeLogCheckBox_ = new QCheckBox(QStringLiteral("Записывать лог в файл"), fileGroup_);
  writeLogCheckBox_->setObjectName(QStringLiteral("cbWritelogToFile"));

  LayoutFileGroup();
  fileGroup_->installEventFilter(this);
}

void MainWindow::LayoutFileGroup() {
  // Design positions at a group width of 658 where the texts fit in them; a text that needs more
  // room pushes what follows it right, or the rows down. The file box stretches with the group;
  // the buttons and the version keep their distance from its right edge.
  const int right = kFileGroupRightEdge + fileGroup_->width() - kFileGroupDesignWidth;
  const int titleBottom = QFontMetrics(fileGroup_->font()).height() + kFileGroupRowGap;

  // The file row.
  const QSize load = loadFileButton_->sizeHint();
  const QSize open = chooseFileButton_->sizeHint();
  const int buttonHeight = std::max({25, load.height(), open.height()});
  const int boxHeight = std::max(22, fileComboBox_->sizeHint().height());
  const int fileTop = std::max(20, titleBottom);
  const int loadWidth = std::max(75, load.width());
  const int openWidth = std::max(25, open.width());
  loadFileButton_->setGeometry(right - loadWidth, fileTop - 1, loadWidth, buttonHeight);
  chooseFileButton_->setGeometry(loadFileButton_->x() - kFileGroupGap - openWidth, fileTop - 1,
                                 openWidth, buttonHeight);
  const QSize fileCaption = fileCaption_->sizeHint();
  fileCaption_->setGeometry(8, fileTop + (boxHeight - fileCaption.height()) / 2,
                            fileCaption.width(), fileCaption.height());
  const int boxLeft = std::max(44, 8 + fileCaption.width() + kFileGroupGap);
  fileComboBox_->setGeometry(
      boxLeft, fileTop, std::max(0, chooseFileButton_->x() - kFileGroupGap - boxLeft), boxHeight);

  // The image's date on the left, its version on the right.
  const int versionTop = std::max(54, fileTop + std::max(boxHeight, buttonHeight) + 8);
  const QSize dateCaption = dateCaption_->sizeHint();
  const QSize date = imageDateLabel_->sizeHint();
  const QSize versionCaption = versionCaption_->sizeHint();
  const QSize version = imageVersionLabel_->sizeHint();
  const int labelHeight = std::max({dateCaption.height(), date.height(), version.height()});
  dateCaption_->setGeometry(8, versionTop, dateCaption.width(), labelHeight);
  const int dateWidth = std::max(200, date.width());
  imageDateLabel_->setGeometry(8 + dateCaption.width() + kFileGroupGap, versionTop, dateWidth,
                               labelHeight);
  const int versionWidth = std::max(118, version.width());
  imageVersionLabel_->setGeometry(right - versionWidth, versionTop, versionWidth, labelHeight);
  versionCaption_->setGeometry(imageVersionLabel_->x() - kFileGroupGap - versionCaption.width(),
                               versionTop, versionCaption.width(), labelHeight);

  // The three options in a row, each after the one before.
  const int optionTop = std::max(80, versionTop + labelHeight + 13);
  int optionLeft = 8;
  int designLeft = 8;
  int optionHeight = 0;
  for (QCheckBox* box : {autoFlashCheckBox_, startAppCheckBox_, writeLogCheckBox_}) {
    const QSize hint = box->sizeHint();
    optionLeft = std::max(designLeft, optionLeft);
    box->setGeometry(optionLeft, optionTop, hint.width(), hint.height());
    optionLeft += hint.width() + 2 * kFileGroupGap;
    designLeft += kOptionPitch;
    optionHeight = std::max(optionHeight, hint.height());
  }

  // The group as high and as wide as its texts need.
  const int height = std::max(kFileGroupHeight, optionTop + optionHeight + 8);
  if (fileGroup_->height() != height || fileGroup_->minimumHeight() != height) {
    fileGroup_->setFixedHeight(height);
  }
  const int neededWidth = std::max({optionLeft,
                                    8 + dateCaption.width() + kFileGroupGap + dateWidth +
                                        2 * kFileGroupGap + versionCaption.width() + kFileGroupGap +
                                        versionWidth + kFileGroupDesignWidth - kFileGroupRightEdge,
                                    boxLeft + kFileBoxMinWidth + 3 * kFileGroupGap + openWidth +
                                        loadWidth + kFileGroupDesignWidth - kFileGroupRightEdge});
  if (fileGroup_->minimumWidth() != neededWidth) fileGroup_->setMinimumWidth(neededWidth);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fileGroup_ &&
      (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
    LayoutFileGroup();
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Another font (or size of it) gives the panels other sizes: once each has placed its texts,
  // the device area and the window make room for them.
  if (event->type() == QEvent::FontChange) {
    QMetaObject::invokeMethod(this, &MainWindow::UpdateDevPanelHeight, Qt::QueuedConnection);
  }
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
  const DriverSettings drivers = ReadDriverSettings(FileDirs().SettingsFile());
  for (const EventLine& line : drivers.Lines) LogLine(line);
  loadFileButton_->click();
  fileComboBox_->view()->setMinimumWidth(kDropDownWidth);

  // The station loads the libraries and owns them, then watches for devices plugged in and
  // pulled out (udev, or the driver libraries' lists without it).
  const DriverVerdict verdict =
      JudgeDrivers(Poller.Start(drivers.Options, DevicePoller::Hotplug::Watched));
  for (const MissingDriver& missing : verdict.Missing) ReportDriver(missing);
  if (!verdict.Usable) {
    ShowStartupError(QStringLiteral(
        "Перед первым запуском программы подключите устройство к USB и установите драйвер."));
    // Closed once StartUp has returned, as a close asked for while the window is being shown.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }

  if (!ExternFirmware) fileComboBox_->setEditText(QString());
  fileComboBox_->setVisible(ExternFirmware);
  chooseFileButton_->setVisible(ExternFirmware);
  loadFileButton_->setVisible(ExternFirmware);
}

void MainWindow::ReportDriver(const MissingDriver& missing) {
  // Installed but unusable: the loader's own words tell the user what to mend.
  if (missing.Broken) {
    LogMsg(LineKind::Error, "Библиотека %s не загружена: %s", missing.File.c_str(),
           missing.Reason.c_str());
  } else if (const std::string folders = SearchedFoldersText(missing, "; "); !folders.empty()) {
    // Where the program chose the folders itself (Windows), the log says where it looked.
    LogMsg(LineKind::Error, "Библиотека %s не найдена в папках: %s", missing.SoughtFiles.c_str(),
           folders.c_str());
  }
  ShowStartupError(missing.Ftdi ? QStringLiteral("Драйвер устройств FTDI не установлен.")
                                : QStringLiteral("Драйвер устройств QM не установлен."));
}

void MainWindow::ShowStartupError(const QString& text) {
  if (DialogsSuppressed()) LogMsg(LineKind::Error, "%s", text.toUtf8().constData());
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
  // The scan and every flash stopped and waited for, devices closed, the trackers gone; their
  // panels go with them.
  Poller.Shutdown();
  // What identifications that the shutdown ended had said.
  for (const EventLine& line : identificationLines_.TakeAll())
    AddLogLine(line.Kind, LogLineText(line), line.Time);
  panels_.clear();
}
