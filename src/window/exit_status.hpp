#pragma once

// How the window program (brisel-window) tells the core why it ended. The core starts it with
// the panel's address on its standard input, never on its command line, where every local user
// could read the token.
namespace brisel::window {

inline constexpr const char* kProgramName = "brisel-window";

enum ExitStatus : int {
  kExitClosed = 0,     // the window was closed, or a stop signal ended it
  kExitFailed = 1,     // it could not run; the reason went to standard error
  kExitNoDisplay = 3,  // no display to open it on; nothing was shown
};

}  // namespace brisel::window
