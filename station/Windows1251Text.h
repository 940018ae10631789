// Windows-1251, the code page of the trackers' texts and of the daily log file, to and from Qt's
// text, through the system's converter (platform/Windows1251.h).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

QString FromWindows1251(QByteArrayView bytes);
// Each character the code page lacks becomes '?'.
QByteArray ToWindows1251(const QString& text);
