// Handing the front of the desktop to another process: a second start of the window asks the
// running one to come forward, and the system lets a process take the foreground only when the
// one that has it (the start the user just made) allows it.
#pragma once

namespace platform {

// Lets any process bring its window to the front for as long as this process could itself.
// Linux: nothing to do (the window manager decides); Windows: AllowSetForegroundWindow.
void AllowOthersToComeForward();

}  // namespace platform
