/*
 * Fixes the window's title, size, background and the wording of web process failures.
 */
#pragma once

#include <string_view>

// Settings and texts of the desktop window.
namespace brisel::window::texts {

inline constexpr std::string_view kWindowTitle = "Brisel";
inline constexpr int kWindowWidth = 900;
inline constexpr int kWindowHeight = 700;
// The same colour as the RGBA literal in paintBackground; changing one alone leaves window and
// view in different shades.
inline constexpr std::string_view kWindowCSS = "window { background-color: rgb(27, 38, 54); }";
inline constexpr std::string_view kWebProcessEnded = "the web view's process ended ({})";
inline constexpr const char* kWebProcessCrashed = "crashed";
inline constexpr const char* kWebProcessOutOfMemory = "memory limit exceeded";
inline constexpr const char* kWebProcessTerminated = "terminated";

}  // namespace brisel::window::texts
