// Windows-1251, the code page of the trackers' texts and of the daily log file, to and from Qt's
// text. Linux converts through Qt's codecs (ICU); Windows, where Qt has no ICU and knows the code
// page by no name, through the system's own converter.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

QString FromWindows1251(QByteArrayView bytes);
// Each character the code page lacks becomes '?'.
QByteArray ToWindows1251(const QString& text);
