/*
 * Empty body: the shared call compiles here and changes nothing.
 */
#include "ForegroundWindow.h"

namespace platform {

void AllowOthersToComeForward() {}

}  // namespace platform
