// The colours of the log's lines and the panels' status lines, as the tests expect them.
#pragma once

#include <QColor>

inline const QColor kBlack(0, 0, 0);
inline const QColor kRed(255, 0, 0);
inline const QColor kGreen(0, 128, 0);
