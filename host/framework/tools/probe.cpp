// A small program on the framework's Linux backend for its integration test: one window over a page
// that reports what it sees through the bridge, a tray icon, close-to-hide. SIGUSR1 closes the
// window as the title bar's close button would.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>

#include "framework/framework.hpp"
#include "framework/linux.hpp"

namespace {

// The page gathers its findings in one object and sends it with "report" at the end. The first
// script records whether the host object exists before the module runs, and the frame reports what
// it sees from inside. outcome() turns a rejected call into {err: ...}, so the calls that are
// meant to fail don't stop the script before the report. The "pong" listener is requested before
// "ping" is sent.
constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="fa" dir="rtl"><head><meta charset="utf-8"><title>probe</title>
<script>window.__early = typeof window.__HOST__;</script></head>
<body><h1>پروب</h1>
<iframe srcdoc="<script>parent.postMessage(JSON.stringify({host: typeof window.__HOST__, raw: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.host)}), '*')</script>"></iframe>
<script type="module">
const r = {
  early: window.__early,
  raw: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.host),
  frozen: Object.isFrozen(window.__HOST__),
};
const frame = new Promise((res) => addEventListener('message', (e) => res(JSON.parse(e.data))));
const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e.message }));
r.echo = await outcome(__HOST__.invoke('echo', { text: 'سلام ۱۲۳' }));
r.refused = await outcome(__HOST__.invoke('window.set_title', { value: 'x' }));
r.unknown = await outcome(__HOST__.invoke('nothing.here'));
r.size = await outcome(__HOST__.invoke('window.inner_size'));
const res = await fetch('/data.json');
r.contentType = res.headers.get('content-type');
r.data = await res.json();
const heard = new Promise((res) => __HOST__.listen('pong', (p) => res(p)).then((u) => { r.unlisten = typeof u; }));
await __HOST__.emit('ping', { n: 1 });
r.pong = await heard;
r.frame = await frame;
r.secure = isSecureContext;
r.origin = location.origin;
await __HOST__.invoke('report', r);
</script></body></html>)HTML";

// Serves the page and one JSON file from memory. Everything else gets 404, which the Linux backend
// turns into a failed load.
struct Page : fw::AssetResolver {
  fw::AssetResponse resolve(std::string_view path) const override {
    auto answer = [](std::string_view body, const char* type) {
      return fw::AssetResponse{std::vector<std::uint8_t>(body.begin(), body.end()), type, 200};
    };
    if (path == "/" || path == "/index.html") return answer(kPage, "text/html; charset=utf-8");
    if (path == "/data.json") return answer(R"({"ok":true})", "application/json");
    return {{}, "", 404};
  }
};

// Allows commands from the main window on the internal origin, except window.set_title, so that
// the page's "refused" entry has something to show. An unknown command such as "nothing.here" is
// not stopped here.
struct OwnPagesOnly : fw::CommandAuthority {
  bool allows(std::string_view window, std::string_view origin, std::string_view command) const override {
    return window == "main" && origin == fw::kInternalOrigin && command != "window.set_title";
  }
  bool allows_path(const std::filesystem::path&) const override { return false; }
  bool allows_url(std::string_view) const override { return false; }
};

// std::endl flushes each line, so a test reading the output through a pipe sees it at once.
void say(const std::string& line) {
  std::cout << line << std::endl;
}

// gtk_window_close goes through "delete-event", the same path as the title bar button, so the
// close handler set in main can turn it into a hide. Hidden windows are skipped, so a second
// signal after that has no effect until the window is shown again. The list is ours to free, its
// widgets are not.
gboolean close_window(gpointer) {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
  g_list_free(all);
  // Keeps the signal source installed for further signals.
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Exit codes: 2 for a missing argument, 101 when building or running fails, otherwise the code the
// application ended with, such as 0 from the tray's "quit".
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: sorvanel-framework-probe <data folder>\n";
    return 2;
  }
  fw::Builder builder(fw::make_linux_backend());
  builder.plugin(fw::plugins::window_state());
  // An empty optional means the command isn't handled here, which is different from "report"
  // succeeding with a null result.
  builder.invoke_handler([](fw::AppHandle&, const fw::Invocation& call) -> std::optional<fw::Result<fw::Json>> {
    if (call.command == "echo") return fw::Result<fw::Json>(call.args);
    if (call.command == "report") {
      say("REPORT " + call.args.dump());
      return fw::Result<fw::Json>(nullptr);
    }
    return std::nullopt;
  });
  std::string data = argv[1];
  builder.setup([data](fw::AppHandle& app) -> fw::Status {
    fw::WindowOptions options;
    options.label = "main";
    options.title = "پروب";
    options.inner_size = {1000, 700};
    options.min_inner_size = fw::Size{800, 600};
    options.data_directory = data;
    auto window = app.create_window(options);
    if (!window) return window.error();
    // The handler keeps its own copy of the window handle. Preventing the close and hiding instead
    // leaves the page and the process running, so the tray can bring the window back.
    auto attached = window->on_window_event([w = *window](fw::WindowEvent& e) mutable {
      if (e.kind != fw::WindowEvent::Kind::CloseRequested) return;
      e.prevent_close();
      (void)w.hide();
      say("CLOSE hidden");
    });
    if (!attached) return attached;
    app.listen("ping", [app](const fw::Event& e) mutable {
      say("PING " + e.payload.dump() + " from " + e.window.value_or("-"));
      (void)app.emit("pong", {{"answer", "پاسخ"}});
    });
    fw::TrayOptions tray;
    tray.id = "probe-tray";
    // The icon is dereferenced without a check; it is set on the context below, before build().
    tray.icon = *app.default_window_icon();
    tray.tooltip = "پروب";
    tray.menu.items = {{"show", "نمایش", true, std::nullopt}, {"quit", "خروج", true, std::nullopt}};
    // Leaves left clicks to on_tray_event; with true, the tray host would be told to open the menu
    // for them.
    tray.show_menu_on_left_click = false;
    tray.on_menu_event = [](fw::AppHandle& a, const fw::MenuEvent& e) {
      say("MENU " + e.id);
      if (e.id == "quit") (void)a.exit(0);
    };
    tray.on_tray_event = [](fw::AppHandle& a, const fw::TrayEvent& e) {
      const char* button = e.button == fw::MouseButton::Left ? "left" : e.button == fw::MouseButton::Right ? "right" : "middle";
      say(std::string("TRAY ") + button + (e.state == fw::ButtonState::Up ? " up" : " down"));
      // The Linux tray sends Down and Up for every click, so acting on Up alone shows the window
      // once. Unminimizing as well covers a window that was iconified, not hidden.
      if (e.button == fw::MouseButton::Left && e.state == fw::ButtonState::Up) {
        if (auto w = a.get_window("main")) {
          (void)w->show();
          (void)w->unminimize();
          (void)w->set_focus();
        }
      }
    };
    if (auto made = app.create_tray(std::move(tray)); !made) return made.error();
    // GLib runs the callback from the main loop, not inside the signal handler, so it may call
    // GTK.
    g_unix_signal_add(SIGUSR1, close_window, nullptr);
    return {};
  });

  fw::Context context;
  context.identity = {"Probe", "1.0.0", "com.example.framework-probe", "framework-probe"};
  context.assets = std::make_shared<Page>();
  context.authority = std::make_shared<OwnPagesOnly>();
  // First pixel 11 22 33 44 (RGBA): the tray must publish it as 44 11 22 33 (ARGB).
  fw::Image icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xC0)};
  icon.rgba[0] = 0x11, icon.rgba[1] = 0x22, icon.rgba[2] = 0x33, icon.rgba[3] = 0x44;
  context.default_window_icon = icon;

  auto app = builder.build(std::move(context));
  if (!app) {
    std::cerr << "build: " << app.error().message << "\n";
    return 101;
  }
  auto code = app->run();
  if (!code) {
    std::cerr << "run: " << code.error().message << "\n";
    return 101;
  }
  return *code;
}
