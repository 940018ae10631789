/*
 * Shows start-up errors with the program's caption, as a modal box or, when dialogs are
 * suppressed, as one flushed stderr line instead.
 */
#include "StartupMessage.h"

#include <QMessageBox>
#include <QtGlobal>
#include <cstdio>

bool DialogsSuppressed() {
  return qgetenv("ZTLOADER_NO_DIALOGS") == "1";
}

void ShowCriticalMessage(QWidget* parent, const QString& text) {
  if (DialogsSuppressed()) {
    std::fprintf(stderr, "%s: %s\n", kMessageBoxCaption, text.toUtf8().constData());
    std::fflush(stderr);
    return;
  }
  QMessageBox::critical(parent, QString::fromUtf8(kMessageBoxCaption), text);
}
