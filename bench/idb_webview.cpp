// Runs one page of bench/idb-sync in a bare WebKitGTK view with a fresh data folder, and prints
// the title the page ends with ("DONE {...}" or "FAILED ...") once it does.
// Usage: idb-webview <url> <data folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_status = 1;

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (!title) return;
  const bool done = std::strncmp(title, "DONE ", 5) == 0;
  if (!done && std::strncmp(title, "FAILED ", 7) != 0) return;
  std::printf("%s\n", title);
  std::fflush(stdout);
  g_status = done ? 0 : 1;
  gtk_main_quit();
}

gboolean on_timeout(gpointer) {
  std::fprintf(stderr, "timed out\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <url> <data folder>\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const std::string data = argv[2];
  const std::string cache = data + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  g_timeout_add_seconds(600, on_timeout, nullptr);
  gtk_main();
  return g_status;
}
