/*
 * Stamps report rows with the local time, taken through Qt, and the machine's host name.
 */
#include "ReportStamp.h"

#include <QSysInfo>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;

}  // namespace

std::string ReportTime(const QDateTime& when) {
  const QDateTime local = when.toLocalTime();
  // The offset in ISO 8601's extended form (+01:00), as the zone had it at that moment.
  const int offsetMinutes = local.offsetFromUtc() / kSecondsPerMinute;
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
                std::abs(offsetMinutes) / kMinutesPerHour,
                std::abs(offsetMinutes) % kMinutesPerHour);
  // Whole seconds only, with the offset appended.
  return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString() + offset;
}

std::string ReportTimeNow() {
  return ReportTime(QDateTime::currentDateTime());
}

std::string HostName() {
  return QSysInfo::machineHostName().toStdString();
}
