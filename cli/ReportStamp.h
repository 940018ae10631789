// When and where a report row was written: the station's local time and its host name.
#pragma once

#include <QDateTime>
#include <string>

// `when` as local time, ISO 8601 with the zone offset ("2026-12-13T14:05:09+01:00").
std::string ReportTime(const QDateTime& when);
// The local time now, as ReportTime writes it.
std::string ReportTimeNow();
// This machine's host name.
std::string HostName();
