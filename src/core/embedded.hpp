#pragma once

#include <span>
#include <string_view>

namespace brisel {

// One file compiled into the binary: its path relative to the embedded folder and its exact bytes.
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

namespace embedded {
// The prompt tree (resources/).
std::span<const EmbeddedFile> resources();
// The built control panel page (frontend/dist/).
std::span<const EmbeddedFile> frontend();
}  // namespace embedded

}  // namespace brisel
