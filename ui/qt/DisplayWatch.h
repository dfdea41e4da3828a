#pragma once
#include <functional>

// Qt's X11 platform ends the process with exit(1) the first time its event
// processing finds the connection to the X server broken (a log-out, a display
// that crashed); Qt offers no hook to stop that. So the window asks before it
// lets Qt process events, and hears Qt's own message about the break as the
// last moment it has.
namespace display_watch {

// True once the connection to the X server is known to be broken; always false
// on other platforms (Wayland, offscreen).
bool ConnectionBroken();

// `onBreak` runs on Qt's report of a broken X (or Wayland) connection, just
// before Qt ends the process; it may end the process itself. Every message still
// reaches the handler that was there before. An empty function removes it.
void OnQtReportsBreak(std::function<void()> onBreak);

}  // namespace display_watch
