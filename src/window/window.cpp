/*
 * Opens one GTK window holding a WebKit view of the given address and blocks in the GTK main loop
 * until the window is destroyed, a stop signal arrives or the web process dies. The window and web
 * process callbacks record what happened in a Shell on runWindow's stack before quitting the loop;
 * the code after the loop reads it, tears down what is left and picks the result. A missing
 * display is an ordinary result, not an error.
 */
#include "window/window.hpp"

#include <csignal>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/texts.hpp"

namespace brisel::window {

namespace {

// How the main loop ended, set by the signal handlers below.
struct Shell {
  bool windowGone = false;
  std::optional<Error> failure;
};

void onWindowDestroyed(GtkWidget*, gpointer data) {
  static_cast<Shell*>(data)->windowGone = true;
  gtk_main_quit();
}

bool displayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset, so DISPLAY="" without WAYLAND_DISPLAY means
  // no display.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
  return gtk_init_check(nullptr, nullptr);
}

void paintBackground(GtkWidget* window, GtkWidget* view) {
  // GdkRGBA channels run from 0 to 1, so 27 becomes about 0.106.
  GdkRGBA background{27 / 255.0, 38 / 255.0, 54 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, texts::kWindowCSS.data(),
                                  static_cast<gssize>(texts::kWindowCSS.size()), nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so only the one from creation is dropped here.
  g_object_unref(css);
}

const char* terminationReason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return texts::kWebProcessCrashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return texts::kWebProcessOutOfMemory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return texts::kWebProcessTerminated;
}

void onWebProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* shell = static_cast<Shell*>(data);
  shell->failure =
      Error(fmt::format(texts::kWebProcessEnded, terminationReason(reason)));
  gtk_main_quit();
}

gboolean onStopSignal(gpointer) {
  gtk_main_quit();
  // Keeps the source installed, so the g_source_remove calls after the loop still find it.
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<WindowEnd> runWindow(const std::string& url) {
  // The DMA-BUF renderer costs ~80 MB more and brings nothing to a page like ours.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!displayAvailable()) return WindowEnd::noDisplay;

  Shell shell;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), texts::kWindowTitle.data());
  gtk_window_set_default_size(GTK_WINDOW(window), texts::kWindowWidth, texts::kWindowHeight);
  GtkWidget* view = webkit_web_view_new();
  paintBackground(window, view);
  // The page copies service addresses to the clipboard.
  webkit_settings_set_javascript_can_access_clipboard(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);

  g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessEnded), &shell);
  guint stopTerm = g_unix_signal_add(SIGTERM, onStopSignal, nullptr);
  guint stopInt = g_unix_signal_add(SIGINT, onStopSignal, nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_main();

  g_source_remove(stopTerm);
  g_source_remove(stopInt);
  // After a stop signal or a web process failure the window still exists. The handlers go first,
  // since destroying it would otherwise run onWindowDestroyed and call gtk_main_quit with no loop
  // running. When the window was closed, both widgets are already destroyed and must not be
  // touched.
  if (!shell.windowGone) {
    g_signal_handlers_disconnect_by_data(view, &shell);
    g_signal_handlers_disconnect_by_data(window, &shell);
    gtk_widget_destroy(window);
  }
  if (shell.failure) return fail(*shell.failure);
  return WindowEnd::closed;
}

}  // namespace brisel::window
