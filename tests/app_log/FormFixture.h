// The real main window, offscreen, with its settings and log files in a directory of the test's
// own and a desktop of 1920 x 1080.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/LogPane.h"
#include "app/MainWindow.h"

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  void TearDown() override { form.reset(); }

  // Creates the window; shows it (which reads the settings) unless `show` is false.
  MainWindow& Open(const QStringList& args = {}, bool show = true) {
    form = std::make_unique<MainWindow>(args);
    form->ExeDirPreset = exeDir.isEmpty() ? dir.path() + u'/' : exeDir;
    form->SettingsDesktop = QRect(0, 0, 1920, 1080);
    if (show) {
      form->show();
      QApplication::processEvents();
    }
    return *form;
  }
  // Destroys the window, which saves the settings.
  void Close() { form.reset(); }

  QString Path(const QString& name) const { return dir.filePath(name); }
  void WriteFile(const QString& name, const QByteArray& bytes) const {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QByteArray ReadFile(const QString& name) const {
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir dir;
  QString exeDir;  // when set, used in place of the test's directory (ending in '/')
  std::unique_ptr<MainWindow> form;
};
