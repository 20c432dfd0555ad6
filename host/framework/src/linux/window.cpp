// A window with its web view, the internal scheme and the page bridge.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>

#include "linux_internal.hpp"

namespace fw::gtk {

namespace {

// ---- the internal scheme ----

struct SchemeData {
  // Shared ownership, because the web context that holds this may outlast the window that brought
  // the resolver.
  std::shared_ptr<const AssetResolver> assets;
};

// "app://localhost/a/b.js?x#y" -> "/a/b.js"; nothing for another host.
std::optional<std::string> request_path(const char* uri) {
  std::string u = uri ? uri : "";
  const std::string prefix = std::string(kInternalOrigin);
  if (u.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string rest = u.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  auto cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  if (rest.empty()) rest = "/";
  return rest;
}

// WebKit calls this for each request to the internal scheme in a context made by context_for. The
// address is reduced to a path, the resolver supplies the bytes, and the request is finished
// exactly once, with either an error or a full response.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<SchemeData*>(data);
  auto path = request_path(webkit_uri_scheme_request_get_uri(request));
  AssetResponse answer;
  if (path) {
    answer = scheme->assets->resolve(*path);
  } else {
    answer.status = 404;
  }
  // Any status other than 200 becomes a failed load, not a page with that status, so the
  // resolver's body and type are dropped in that case.
  if (answer.status != 200) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = answer.bytes.size();
  // g_bytes_new copies the data, so the stream stays valid after the answer goes out of scope. The
  // stream then holds its own reference to the bytes, and the response its own to the stream.
  GBytes* bytes = g_bytes_new(answer.bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // fetch() reads the type from the headers, not from the response's content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// One web context per profile folder, kept for the life of the process.
WebKitWebContext* context_for(const std::filesystem::path& data, std::shared_ptr<const AssetResolver> assets) {
  static std::map<std::string, WebKitWebContext*> contexts;
  auto key = data.string();
  if (auto it = contexts.find(key); it != contexts.end()) return it->second;
  std::string cache = (data / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", key.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(kInternalScheme);
  // Secure (storage, workers, crypto) and CORS-enabled (fetch and modules); never "local".
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The context owns the SchemeData and frees it with the given function.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, new SchemeData{std::move(assets)},
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  contexts[key] = context;
  return context;
}

// ---- the window ----

class LinuxWindow : public NativeWindow {
 public:
  // Keeps copies of the world name and the origin, which are needed long after the bridge setup is
  // gone. The sink is borrowed and must outlive the window.
  LinuxWindow(const WindowOptions& options, NativeWindowSink& sink, const BridgeSetup& bridge)
      : sink_(sink), label_(options.label), world_(bridge.world), allowed_origin_(bridge.allowed_origin) {}

  // Handlers are disconnected before anything is destroyed, so that no signal raised on the way
  // reaches an object being torn down and the sink gets no Destroyed event for a window its owner
  // deleted. The view is a child of the window and goes with it, while the content manager has a
  // reference of its own to drop.
  ~LinuxWindow() override {
    if (ucm_) {
      g_signal_handlers_disconnect_by_data(ucm_, this);
      g_object_unref(ucm_);
    }
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      if (view_) g_signal_handlers_disconnect_by_data(view_, this);
      GtkWidget* w = window_;
      // Cleared before the destroy call because on_destroy takes a null window_ as the sign that
      // the destructor is at work.
      window_ = nullptr;
      gtk_widget_destroy(w);
    }
  }

  // The order matters throughout: scripts and message handler are set on the content manager
  // before the view exists, signals are connected before the load starts, and the address is
  // loaded last. The window itself stays hidden until show(), though the page is already loading.
  Status build(const WindowOptions& options, std::shared_ptr<const AssetResolver> assets, const BridgeSetup& bridge) {
    if (options.data_directory.empty()) return Error{"the web view needs a data folder"};
    WebKitWebContext* context = context_for(options.data_directory, std::move(assets));

    ucm_ = webkit_user_content_manager_new();
    // A list ended by null, as WebKit expects. The pattern covers the pages of the allowed origin,
    // so documents from elsewhere get neither script.
    const gchar* allow[] = {nullptr, nullptr};
    std::string pattern = bridge.allowed_origin + "/*";
    allow[0] = pattern.c_str();
    // The relay first: it must be listening before the page's object can send anything.
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        bridge.relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        bridge.world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(ucm_, relay);
    webkit_user_script_unref(relay);
    // Runs in the page's own script world, unlike the relay, which lives in the separate world
    // named by the bridge. Both are injected at document start, ahead of the page's own scripts.
    WebKitUserScript* main = webkit_user_script_new(bridge.main_world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm_, main);
    webkit_user_script_unref(main);
    // The part after "::" is the signal detail, which limits the callback to messages for this
    // handler name.
    std::string signal = "script-message-with-reply-received::" + bridge.handler;
    // Connected before the handler is registered, so there is no moment at which a message could
    // arrive with nobody to answer it.
    g_signal_connect(ucm_, signal.c_str(), G_CALLBACK(on_script_message), this);
    // Registered in the bridge's world, so the relay can post to it while scripts in the page's
    // world don't see the handler.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, bridge.handler.c_str(),
                                                                                bridge.world.c_str()))
      return Error{"the web view refused the page bridge"};

    // Context and content manager can be set at construction and not afterwards, hence
    // g_object_new with both properties.
    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm_, nullptr));
    if (!view_) return Error{"the web view could not be created"};
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Page console output goes to stdout when the variable is exactly "1"; unset or any other
    // value leaves the setting alone.
    if (const char* c = std::getenv("FW_WEB_CONSOLE"); c && std::strcmp(c, "1") == 0)
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(options.inner_size.width),
                                static_cast<int>(options.inner_size.height));
    if (options.min_inner_size) {
      GdkGeometry g{};
      g.min_width = static_cast<int>(options.min_inner_size->width);
      g.min_height = static_cast<int>(options.min_inner_size->height);
      gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), options.decorations);
    if (options.icon) {
      // pixbuf_of hands over a new reference; the window takes its own, so ours is released. A
      // null result leaves the default icon.
      if (GdkPixbuf* pb = pixbuf_of(*options.icon)) {
        gtk_window_set_icon(GTK_WINDOW(window_), pb);
        g_object_unref(pb);
      }
    }
    gtk_container_add(GTK_CONTAINER(window_), view_);
    // Shows the child alone. It becomes visible when show() maps the window around it.
    gtk_widget_show(view_);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), options.url.c_str());
    return {};
  }

  void show() override {
    if (window_) gtk_widget_show(window_);
  }
  void hide() override {
    if (window_) gtk_widget_hide(window_);
  }
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void focus() override {
    if (window_) gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
  }
  void set_title(const std::string& title) override {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  // A zero in either direction is ignored, since GTK accepts only positive sizes for a resize.
  void set_inner_size(Size s) override {
    if (!window_ || s.width == 0 || s.height == 0) return;
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(s.width), static_cast<int>(s.height));
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(s.width), static_cast<int>(s.height));
  }
  void set_position(Position p) override {
    if (window_) gtk_window_move(GTK_WINDOW(window_), p.x, p.y);
  }
  void set_maximized(bool m) override {
    if (!window_) return;
    if (m) gtk_window_maximize(GTK_WINDOW(window_)); else gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  void set_fullscreen(bool f) override {
    if (!window_) return;
    if (f) gtk_window_fullscreen(GTK_WINDOW(window_)); else gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  void set_decorations(bool d) override {
    if (window_) gtk_window_set_decorated(GTK_WINDOW(window_), d);
  }

  // Gathers the state from GTK at the moment of the call. After the window is destroyed the result
  // is a default WindowGeometry.
  WindowGeometry geometry() const override {
    WindowGeometry g;
    if (!window_) return g;
    GtkWindow* w = GTK_WINDOW(window_);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    g.inner_size = Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    // Until the window has a GdkWindow there is no frame to measure, so outer and inner values
    // start out equal. Once it has one, the frame extents supply the outer size and the GDK origin
    // supplies the inner position.
    g.outer_size = g.inner_size;
    g.outer_position = Position{x, y};
    g.inner_position = g.outer_position;
    if (GdkWindow* gw = gtk_widget_get_window(window_)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gw, &frame);
      g.outer_size = Size{static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)};
      int ox = 0, oy = 0;
      gdk_window_get_origin(gw, &ox, &oy);
      g.inner_position = Position{ox, oy};
    }
    g.maximized = gtk_window_is_maximized(w);
    // GTK 3 has a getter for maximized but none for minimized or fullscreen, so these two come
    // from the last state event saved by on_state.
    g.minimized = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
    g.fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    g.visible = gtk_widget_get_visible(window_);
    g.focused = gtk_window_is_active(w);
    g.decorated = gtk_window_get_decorated(w);
    g.resizable = gtk_window_get_resizable(w);
    g.scale_factor = gtk_widget_get_scale_factor(window_);
    const char* title = gtk_window_get_title(w);
    g.title = title ? title : "";
    return g;
  }

  // Tells whether a window at this place could still be reached by the user. On a 1920x1080 work
  // area at 0,0, an 800x600 window at x 1850 overlaps by 70 pixels and is refused; at x 1800 it
  // overlaps by 120 and passes. Each monitor is tested separately, so parts on two monitors are
  // not added up. A zero size counts as 1 and therefore fails the minimum overlap.
  bool on_screen(Position p, Size s) const override {
    GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
    if (!display) return false;
    GdkRectangle want{p.x, p.y, static_cast<int>(s.width ? s.width : 1), static_cast<int>(s.height ? s.height : 1)};
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area, overlap;
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
      // Enough of the window to grab it must be on some monitor.
      if (gdk_rectangle_intersect(&want, &area, &overlap) && overlap.width >= 100 && overlap.height >= 50) return true;
    }
    return false;
  }

  // Passes the event to the relay as a quoted text: {"n":1} arrives as "{\"n\":1}", which is data
  // to the script and cannot change the call around it. Invalid UTF-8 is replaced instead of
  // making dump() throw. The script runs in the bridge's world, where the relay lives, and does
  // nothing in a document without one.
  void deliver_event(const std::string& json) override {
    if (!view_) return;
    std::string script = "window.__hostRelay && window.__hostRelay.dispatch(" +
                         Json(json).dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), -1, world_.c_str(), nullptr, nullptr,
                                        nullptr, nullptr);
  }

 private:
  // TRUE stops GTK's default handling, which would destroy the window. A sink that returns true
  // from close_requested() thus keeps it open; with false, on_destroy follows.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<LinuxWindow*>(self);
    return w->sink_.close_requested() ? TRUE : FALSE;
  }

  // Handles a window that GTK destroyed, for instance after an accepted close. The pointers are
  // cleared before the sink hears of it, so calls it makes back into this object do nothing. The
  // sink call stays last, and nothing here touches the object after it.
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<LinuxWindow*>(self);
    if (!w->window_) return;  // our own destructor
    g_signal_handlers_disconnect_by_data(w->window_, w);
    if (w->view_) g_signal_handlers_disconnect_by_data(w->view_, w);
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->sink_.window_event(WindowEvent::Kind::Destroyed);
  }

  // GTK sends one event for both moves and resizes, so the last values tell them apart: after
  // 1000x700 at 40,30, an event with 1000x700 at 50,30 reports just Moved. The new values are
  // stored before the sink runs, and FALSE lets GTK continue its own handling.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
    auto* w = static_cast<LinuxWindow*>(self);
    bool moved = e->x != w->last_x_ || e->y != w->last_y_;
    bool resized = e->width != w->last_w_ || e->height != w->last_h_;
    w->last_x_ = e->x;
    w->last_y_ = e->y;
    w->last_w_ = e->width;
    w->last_h_ = e->height;
    if (resized) w->sink_.window_event(WindowEvent::Kind::Resized);
    if (moved) w->sink_.window_event(WindowEvent::Kind::Moved);
    return FALSE;
  }

  // Reported as Resized whatever flag changed, such as maximized, minimized or fullscreen. The
  // state is saved first so that geometry() called from the sink already sees it.
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
    auto* w = static_cast<LinuxWindow*>(self);
    w->state_ = e->new_window_state;
    w->sink_.window_event(WindowEvent::Kind::Resized);
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<LinuxWindow*>(self)->sink_.window_event(WindowEvent::Kind::Focused);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<LinuxWindow*>(self)->sink_.window_event(WindowEvent::Kind::Unfocused);
    return FALSE;
  }

  // Committed is the point where the new document replaces the old one; the other load stages are
  // ignored.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<LinuxWindow*>(self)->sink_.page_loading();
  }

  // Checks the message and passes it on; the reply may come later. Each path returns TRUE, which
  // tells WebKit that the reply is taken care of here, now or from the callback.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    auto* w = static_cast<LinuxWindow*>(self);
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "malformed bridge message: not a text");
      return TRUE;
    }
    // The top-level page must be one of ours too; a frame's own origin is checked by the authority.
    const char* top = w->view_ ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w->view_)) : nullptr;
    std::string top_uri = top ? top : "";
    if (top_uri.compare(0, w->allowed_origin_.size() + 1, w->allowed_origin_ + "/") != 0) {
      webkit_script_message_reply_return_error_message(reply, "refused: caller frame not trusted");
      return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    JSCContext* context = jsc_value_get_context(value);
    // Context and reply must survive until the sink answers, possibly after this function has
    // returned, so both get an extra reference. The callback drops them at its end, which means it
    // has to be called exactly once.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    w->sink_.page_message(std::move(message), [context, reply](bool ok, std::string out) {
      if (ok) {
        JSCValue* answer = jsc_value_new_string(context, out.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
      } else {
        webkit_script_message_reply_return_error_message(reply, out.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    return TRUE;
  }

  NativeWindowSink& sink_;
  std::string label_;
  std::string world_;
  std::string allowed_origin_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  // Last window state flags from GDK, written by on_state and read by geometry().
  GdkWindowState state_ = GdkWindowState(0);
  // Last geometry seen by on_configure. Starting at -1 makes the first event's size count as a
  // change.
  int last_x_ = -1, last_y_ = -1, last_w_ = -1, last_h_ = -1;
};

}  // namespace

// On failure the partly built window is destroyed on return, and its destructor releases what
// build() had created.
Result<std::unique_ptr<NativeWindow>> make_window(const WindowOptions& options, NativeWindowSink& sink,
                                                  std::shared_ptr<const AssetResolver> assets, const BridgeSetup& bridge) {
  auto window = std::make_unique<LinuxWindow>(options, sink, bridge);
  if (auto status = window->build(options, std::move(assets), bridge); !status) return status.error();
  return std::unique_ptr<NativeWindow>(std::move(window));
}

}  // namespace fw::gtk
