// What the host's integration tests need around the real program, in one small program:
//   watch <record>            a StatusNotifierWatcher on the session bus; each item that registers
//                             is appended to <record> as "<bus name> <object path>"
//   activate|context-menu <record>
//                             calls Activate / ContextMenu on the last item recorded (a left click,
//                             a right click)
//   menu <record>             prints the item's menu, one "<id>\t<label>" a line
//   click <record> <label>    sends the dbusmenu "clicked" event to the menu item with that label
//   close <window id>         asks an X window to close, as a window manager's close button does
//   serve <root> <port> <log> a plain HTTP server of the files under <root> on 127.0.0.1:<port>;
//                             one line per request in <log>, "listening" once it accepts
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each run carries out one command picked in main and reports back through its exit status, with
// data on standard output and reasons on standard error. The record file is the link between
// separate runs: watch appends a line per registration, and drive reads the last one through
// last_item to learn which bus name and object path to address. Method calls to the item go
// through call, which menu_of uses twice, first to find the menu and then to fetch it. The window
// and HTTP commands share nothing with that path but fail. watch and serve keep running, so each
// announces when it is ready.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// Bounds one D-Bus call, in milliseconds, so a silent item makes call fail instead of hanging the
// run. A click makes four calls in turn, each with its own five seconds.
constexpr int kCallTimeoutMs = 5000;

// Status 2 is kept for a wrong command line, so a test can tell it from the 1 that fail returns.
int usage() {
  std::cerr << "usage: sorvanel-it-tool watch|activate|context-menu|menu <record> | click <record> <label> |"
               " close <window id> | serve <root> <port> <log>\n";
  return 2;
}

int fail(const std::string& why) {
  std::cerr << "sorvanel-it-tool: " << why << "\n";
  return 1;
}

// ---- the watcher ----

constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Handed to both D-Bus callbacks as their data pointer. It lives on watch's stack, so it must
// outlast the main loop that runs them. items holds name and path joined without a space, the form
// given out over the bus, while the record puts a space between them for last_item to split on.
struct Watcher {
  std::string record;
  std::vector<std::string> items;
  GDBusNodeInfo* info = nullptr;
};

// Serves both methods of the interface: each takes one string, so a single unpacking fits both. A
// host registration changes nothing and just gets its empty reply.
void on_watcher_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  const gchar* service = nullptr;
  // "&s" borrows the text from params, so it is not freed here and must be copied before params
  // goes away.
  g_variant_get(params, "(&s)", &service);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    // The argument is a bus name, or an object path on the caller's own connection.
    std::string name = service[0] == '/' ? sender : service;
    // From sender ":1.42", the argument "/my/item" gives ":1.42" and "/my/item"; the argument
    // "org.example.app" gives that name and the default path "/StatusNotifierItem".
    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
    std::string entry = name + " " + path;
    w->items.push_back(name + path);
    // Flushed and closed before the reply goes out, so once the item has its answer another
    // process can already read the line.
    std::ofstream(w->record, std::ios::app) << entry << std::endl;
    // The null destination broadcasts the signal. The new variant is floating and the call takes
    // it over, so there is nothing to unref.
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (name + path).c_str()), nullptr);
  }
  // An invocation must be answered exactly once. A null value is the empty reply, right for both
  // methods since neither has an out argument.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GDBus asks only for properties declared in the XML, and the three branches cover those. The
// returned variants are floating and pass to GDBus.
GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                              GError**, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    // The type is given up front, so an empty list still yields a valid empty array.
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& item : w->items) g_variant_builder_add(&b, "s", item.c_str());
    return g_variant_builder_end(&b);
  }
  // True whether or not a host has called in, so an item that looks for a host first finds one.
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return nullptr;
}

// The object is exported before the name is requested, so a client that sees the name appear can
// call it straight away.
int watch(const std::string& record) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(std::string("no session bus: ") + error->message);
  Watcher w;
  w.record = record;
  w.info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_watcher_method, on_watcher_property, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", w.info->interfaces[0], &vtable, &w, nullptr,
                                         &error))
    return fail(std::string("cannot export the watcher: ") + error->message);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The callbacks are C function pointers and cannot capture, so they reach this state through
  // their data argument. After the loop, lost tells a name that was refused or taken away from an
  // ordinary stop by signal.
  struct Owned {
    GMainLoop* loop;
    bool lost = false;
  } owned{loop};
  // Without queueing, a name that already has an owner leads at once to the lost callback and
  // status 1, where a queued request would wait unseen. "watching" is printed only when the name
  // is held, and flushed so that a reader on a pipe sees it.
  g_bus_own_name_on_connection(
      bus, kWatcher, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) { std::cout << "watching" << std::endl; },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* o = static_cast<Owned*>(data);
        o->lost = true;
        g_main_loop_quit(o->loop);
      },
      &owned, nullptr);
  // GLib runs this callback from the main loop, not inside the signal handler, so it may call
  // g_main_loop_quit. The run then ends with status 0.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_unix_signal_add(
      SIGINT,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  return owned.lost ? fail(std::string("cannot own ") + kWatcher) : 0;
}

// ---- driving the recorded item ----

struct Item {
  std::string name, path;
};

std::optional<Item> last_item(const std::string& record) {
  std::ifstream in(record);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  const auto space = last.find(' ');
  if (space == std::string::npos) return std::nullopt;
  return Item{last.substr(0, space), last.substr(space + 1)};
}

// Returns a reference the caller must unref, or null with the reason in error_text. A null
// reply_type accepts whatever comes back; otherwise a reply of another type counts as an error.
GVariant* call(const std::string& dest, const std::string& path, const char* interface, const char* method,
               GVariant* params, const char* reply_type, std::string& error_text) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    error_text = error->message;
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), interface, method, params,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) error_text = error->message;
  return reply;
}

// The item's menu as (id, label) in order; nothing when it cannot be read.
std::optional<std::vector<std::pair<int, std::string>>> menu_of(const Item& item, std::string& error_text) {
  GVariant* menu_path = call(item.name, item.path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)", error_text);
  if (!menu_path) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(menu_path, "(v)", &boxed);
  // Copied out before the unrefs below, because the characters belong to the variant.
  std::string path = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(menu_path);

  const gchar* names[] = {"label", nullptr};
  // Id 0 is the root and -1 asks for the full depth, yet only the root's direct children are read
  // below, so entries of a submenu are neither printed nor clicked.
  GVariant* layout = call(item.name, path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))", error_text);
  if (!layout) return std::nullopt;
  std::vector<std::pair<int, std::string>> out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed_child = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed_child);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    // The lookup leaves this untouched when the item has no label, as with a separator, which then
    // appears with an empty text.
    const gchar* label = "";
    g_variant_lookup(props, "label", "&s", &label);
    // dbusmenu doubles a literal "_" (a single one marks a mnemonic).
    std::string text;
    // "a__b_c" becomes "a_b_c": the pair is cut to one and the single one stays. Looking at c[1]
    // is within bounds, since the last character is followed by the NUL.
    for (const char* c = label; *c; ++c) {
      if (*c == '_' && c[1] == '_') ++c;
      text += *c;
    }
    out.emplace_back(id, text);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed_child);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return out;
}

// label matters to click alone; main passes an empty one for the other commands.
int drive(const std::string& command, const std::string& record, const std::string& label) {
  auto item = last_item(record);
  if (!item) return fail("no item has registered (" + record + ")");
  std::string error;
  if (command == "activate" || command == "context-menu") {
    GVariant* r =
        call(item->name, item->path, "org.kde.StatusNotifierItem", command == "activate" ? "Activate" : "ContextMenu",
             g_variant_new("(ii)", 10, 10), nullptr, error);
    if (!r) return fail(command + ": " + error);
    g_variant_unref(r);
    return 0;
  }
  auto menu = menu_of(*item, error);
  if (!menu) return fail("the menu cannot be read: " + error);
  if (command == "menu") {
    for (const auto& [id, text] : *menu) std::cout << id << "\t" << text << "\n";
    return 0;
  }
  // The first match is clicked and ends the run, so later items with the same label are out of
  // reach. The comparison uses the text after menu_of has undoubled its underscores.
  for (const auto& [id, text] : *menu) {
    if (text != label) continue;
    // menu_of hands back only the entries, so the menu's object path is asked for again.
    GVariant* path = call(item->name, item->path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)", error);
    if (!path) return fail(error);
    GVariant* boxed = nullptr;
    g_variant_get(path, "(v)", &boxed);
    std::string menu_path = g_variant_get_string(boxed, nullptr);
    GVariant* r = call(item->name, menu_path, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u), nullptr, error);
    if (!r) return fail("click: " + error);
    g_variant_unref(r);
    return 0;
  }
  return fail("no menu item labelled \"" + label + "\"");
}

// ---- X ----

int close_window(const std::string& id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the display");
  // Base 0 takes hexadecimal with its prefix as well as decimal: "0x1a00003" and "27262979" name
  // the same window.
  const Window window = std::strtoul(id.c_str(), nullptr, 0);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // 32 selects the data.l view of the payload that the next two lines fill.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With no event mask and no propagation, the event goes to the client that created the window.
  // The returned status says only that the event could be put into wire form.
  const Status sent = XSendEvent(display, window, False, NoEventMask, &ev);
  // Sends the queued request and waits until the server has processed it, before the connection is
  // closed.
  XSync(display, False);
  XCloseDisplay(display);
  return sent ? 0 : fail("the close request was not sent to " + id);
}

// ---- HTTP ----

void answer(int client, int status, const char* reason, const std::string& body) {
  std::ostringstream head;
  head << "HTTP/1.1 " << status << " " << reason << "\r\nContent-Length: " << body.size()
       << "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
  std::string out = head.str() + body;
  std::size_t done = 0;
  // send may accept only a part: if 4000 of 10000 bytes go out, the next round starts at byte
  // 4000. An error drops the rest without a report.
  while (done < out.size()) {
    ssize_t n = ::send(client, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Handles one connection at a time, one request on each, and does not return once it listens.
int serve(const fs::path& root, int port, const std::string& log_path) {
  signal(SIGPIPE, SIG_IGN);
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 16) != 0)
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  std::ofstream log(log_path, std::ios::app);
  // Written after listen has succeeded, so a client that waits for this line can connect even
  // before the first accept.
  log << "listening" << std::endl;
  for (;;) {
    int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Limits each recv to five seconds, so a silent client cannot block the others for good. What
    // has arrived by then is still parsed.
    timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    char buf[4096];
    // The size is tested before each read, so a request can grow to at most 16383 + 4096 = 20479
    // bytes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    // Missing words leave the strings empty, so an empty request falls into the 405 branch.
    line >> method >> target;
    target = target.substr(0, target.find_first_of("?#"));
    int status = 200;
    std::string body;
    // The leading slash has to go: joining root with an absolute path would discard root.
    const fs::path file = root / fs::path(target).relative_path();
    if (method != "GET") {
      status = 405;
    } else if (target.empty() || target[0] != '/' || target.find("..") != std::string::npos ||
               !fs::is_regular_file(file)) {
      status = 404;
    } else {
      std::ifstream in(file, std::ios::binary);
      body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    answer(client, status, status == 200 ? "OK" : status == 404 ? "Not Found" : "Method Not Allowed", body);
    ::close(client);
    // Logged after the reply, so a client may hold its answer slightly before the line appears.
    // The target is logged without its query.
    log << method << " " << target << " " << status << std::endl;
  }
}

}  // namespace

// click and serve need their exact argument count and otherwise fall through to usage; the other
// commands ignore extra arguments.
int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "watch") return watch(argv[2]);
  if (command == "activate" || command == "context-menu" || command == "menu") return drive(command, argv[2], "");
  if (command == "click" && argc == 4) return drive(command, argv[2], argv[3]);
  if (command == "close") return close_window(argv[2]);
  if (command == "serve" && argc == 5) return serve(argv[2], std::atoi(argv[3]), argv[4]);
  return usage();
}
