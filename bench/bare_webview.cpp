// The floor for bench/host-startup.sh: one GTK window with one WebKitGTK view and nothing else,
// serving a web build from disk under the host's own origin (app://localhost) with the same
// fall-back to index.html, data folder layout, window size and settings as the host.
// Usage: bare-webview <web build folder> <data folder>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::string g_root;

std::string_view content_type(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {"html", "text/html"},        {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},
      {"json", "application/json"}, {"webmanifest", "application/manifest+json"},
      {"png", "image/png"},         {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"txt", "text/plain"},
  };
  for (const Kind& kind : kinds)
    if (kind.ext == ext) return kind.type;
  return "application/octet-stream";
}

// The file under the root for a request path; false for a path that leaves the root.
bool read_asset(std::string_view path, std::string& name, gchar** data, gsize* size) {
  if (path.find("..") != std::string_view::npos) return false;
  name = std::string(path);
  if (name.empty() || name == "/") name = "/index.html";
  return g_file_get_contents((g_root + name).c_str(), data, size, nullptr);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string name;
  gchar* data = nullptr;
  gsize size = 0;
  // A client-side route: the page itself, as the host answers it.
  if (!read_asset(raw ? raw : "/", name, &data, &size) && !read_asset("/index.html", name, &data, &size)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", raw ? raw : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_take(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  const std::string type(content_type(name));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <web build folder> <data folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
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
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GdkGeometry hints{};
  hints.min_width = 1024;
  hints.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The page routes by its path outside the host: "/" is where the host's page starts too.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
