// The floor for start-up: a bare GTK window with a web view that loads a
// blank page whose script posts one script message. Prints "message" on
// standard output when the message arrives, then exits 0; exits 1 without a
// display. Everything runs on the GTK main thread.
//
// With the argument "frame" the page holds one line of text and posts its
// message from its first animation frame instead (a trivial page drawn).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::puts("message");
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open a display for the window\n");
    return 1;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  const bool frame = argc > 1 && std::string_view(argv[1]) == "frame";
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view),
      frame ? "<!doctype html><html><body><p>Hello</p><script>"
              "requestAnimationFrame(() => window.webkit.messageHandlers.bench.postMessage('ready'));"
              "</script></body></html>"
            : "<!doctype html><html><body><script>"
              "window.webkit.messageHandlers.bench.postMessage('ready');"
              "</script></body></html>",
      "about:blank");
  gtk_main();
  return 0;
}
