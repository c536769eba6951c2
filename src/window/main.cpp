// The window program: reads the control panel's address from standard input and shows it until
// the window is closed. The core that starts it has it ended by SIGTERM when the core ends.

#include <iostream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "app/texts.hpp"
#include "window/exit_status.hpp"
#include "window/window.hpp"

int main() {
  using namespace brisel;
  std::string url(std::istreambuf_iterator<char>(std::cin), {});
  while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
  if (url.empty()) return window::kExitFailed;

  auto shown = window::runWindow(url);
  if (!shown) {
    fmt::print(stderr, app::texts::kFailure, shown.error().message());
    return window::kExitFailed;
  }
  return *shown == window::WindowEnd::noDisplay ? window::kExitNoDisplay : window::kExitClosed;
}
