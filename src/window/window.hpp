#pragma once

#include <string>

#include "core/error.hpp"

namespace brisel::window {

enum class WindowEnd {
  closed,     // the user closed the window, or SIGTERM or SIGINT arrived
  noDisplay,  // there is no display to open it on; nothing was shown
};

// Opens the control panel window (GTK 3 + WebKitGTK) on `url` and runs its main loop on the
// calling thread until the window is closed or a stop signal arrives. Fails when the shell cannot
// run, for example when the web view's process dies.
Result<WindowEnd> runWindow(const std::string& url);

}  // namespace brisel::window
