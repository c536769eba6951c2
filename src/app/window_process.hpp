#pragma once

#include <string>

#include "core/error.hpp"

namespace brisel::app {

enum class WindowEnd {
  closed,     // the user closed the window, or a stop signal ended it
  failed,     // the window program ran and failed; it said why on standard error
  noDisplay,  // there is no display to open it on; nothing was shown
};

// Shows the control panel at `url` in the window program, which lives beside this executable so
// that the core never loads the desktop libraries, and waits until it ends or `stopFd` becomes
// readable (then ends it first). The address reaches it on a pipe, never on its command line; it
// is also ended when this process dies. Fails when the program cannot be started.
Result<WindowEnd> showWindow(const std::string& url, int stopFd);

}  // namespace brisel::app
