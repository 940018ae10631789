// The error boxes of start-up, and the switch that turns them into text for unattended runs.
#pragma once

#include <QString>

class QWidget;

// Caption of every error box the program shows.
inline constexpr char kMessageBoxCaption[] = "Zemtrak Firmware Loader";

// True when the environment variable ZTLOADER_NO_DIALOGS is "1" (tests, the offscreen demo):
// nothing modal may appear, because nobody is there to close it.
bool DialogsSuppressed();

// A modal error box with the program's caption; with dialogs suppressed the text goes to
// stderr instead, one line, prefixed by the caption.
void ShowCriticalMessage(QWidget* parent, const QString& text);
