#include "ForegroundWindow.h"

#include <windows.h>

namespace platform {

void AllowOthersToComeForward() {
  // Fails harmlessly when this process has no right to the foreground itself.
  AllowSetForegroundWindow(ASFW_ANY);
}

}  // namespace platform
